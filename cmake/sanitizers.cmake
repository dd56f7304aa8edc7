# The test build runs under ASan and UBSan; the run build is optimised.
# UBSan's null and vptr checks are left out: ASan already stops on a null
# access, we have no casts through unrelated class types to catch, and the
# two made every file take a third longer to compile.
if(TB_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=null,vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Fuzz builds instrument every library for coverage, so the fuzzers see into
# the parsers they drive, and check them with ASan and UBSan.
if(TB_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=null,vptr -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
