# Links with lld when the compiler can use it (Debian's lld package): the
# sanitizer-built test executables are large, and GNU ld spent most of each
# link reading their objects again. TB_LINKER=default keeps the system linker.
set(TB_LINKER "lld" CACHE STRING "Linker for every executable: lld or default")
if(TB_LINKER STREQUAL "lld")
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" TB_HAVE_LLD)
  if(TB_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  else()
    message(STATUS "lld not found: linking with the system linker")
  endif()
endif()
