# add_fuzz_target(NAME SOURCES src... LIBS lib...)
# Builds a libFuzzer binary NAME when MODTOOLS_FUZZ is on. A companion program
# NAME_seeds (built by the project itself) writes the starting corpus into a folder;
# .ci/fuzz runs every fuzzer from the seeds its companion writes.
add_custom_target(fuzzers)
function(add_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT MODTOOLS_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  # Every fuzzer has a NAME_seeds companion program that writes its seed corpus.
  add_dependencies(fuzzers ${name} ${name}_seeds)
endfunction()
if(MODTOOLS_FUZZ)
  # Coverage for the libraries the fuzzers call into.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
