# Fuzz targets for the parsers of outside input.
#
#   quillow_add_fuzz_target(<name> SOURCES <files> LIBS <libs> CORPUS <dir>)
#
# <files> define `extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t)`.
# Every build makes fuzz_<name>_replay and the test fuzz_<name>_corpus, which
# runs each file of <dir> through the target (a crash or an abort fails it).
# A build configured with QUILLOW_FUZZ=ON (clang, see scripts/fuzz) also makes
# the libFuzzer binary fuzz_<name>.
option(QUILLOW_FUZZ "Build libFuzzer binaries (needs clang)" OFF)

if(QUILLOW_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUILLOW_FUZZ needs clang (scripts/fuzz configures it)")
  endif()
  # libstdc++ 12 only offers <expected> to compilers that announce C++20
  # concepts in full; clang 16 implements what it needs but says 201907.
  add_compile_options(-U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined
                      -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

function(quillow_add_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_CORPUS OR NOT IS_DIRECTORY ${F_CORPUS})
    message(FATAL_ERROR "fuzz target ${name}: CORPUS must name a committed folder")
  endif()
  add_executable(fuzz_${name}_replay ${F_SOURCES})
  target_link_libraries(fuzz_${name}_replay PRIVATE ${F_LIBS} quillow_fuzz_replay_main)
  add_test(NAME fuzz_${name}_corpus COMMAND fuzz_${name}_replay ${F_CORPUS})
  set_tests_properties(fuzz_${name}_corpus PROPERTIES TIMEOUT 300 LABELS fuzz)
  if(QUILLOW_FUZZ)
    add_executable(fuzz_${name} ${F_SOURCES})
    target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY QUILLOW_FUZZ_TARGETS fuzz_${name})
    set_property(GLOBAL APPEND PROPERTY QUILLOW_FUZZ_CORPORA "fuzz_${name}=${F_CORPUS}")
  endif()
endfunction()
