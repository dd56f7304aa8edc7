# Warnings stay clean on g++ 12 and clang 14.
add_compile_options(
  $<$<COMPILE_LANGUAGE:CXX>:-Wall>
  $<$<COMPILE_LANGUAGE:CXX>:-Wextra>
  $<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers>)
# CI turns every warning into an error, so none slips in unseen.
option(TB_WERROR "Treat compiler warnings as errors" OFF)
if(TB_WERROR)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Werror>)
endif()
