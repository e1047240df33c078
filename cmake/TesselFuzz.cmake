# TESSEL_FUZZ instruments every library for coverage-guided fuzzing with address and undefined
# behaviour checks; the fuzz targets add libFuzzer's main when they link (fuzz/CMakeLists.txt).
if(TESSEL_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "TESSEL_FUZZ needs clang (libFuzzer): configure with CMAKE_CXX_COMPILER=clang++")
    endif()
    if(NOT TESSEL_SANITIZE STREQUAL "")
        message(FATAL_ERROR "TESSEL_FUZZ brings its own sanitizers: leave TESSEL_SANITIZE empty")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
