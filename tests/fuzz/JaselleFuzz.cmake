# jaselle_add_fuzzer(<name> SOURCES <files...> LIBS <targets...> CORPUS <dir>)
#
# The sources define LLVMFuzzerTestOneInput. Every build gets fuzz_replay_<name>, which runs that
# entry point on each file of CORPUS, registered as the ctest test fuzz_replay_<name>. With
# JASELLE_FUZZ=ON and clang it also builds fuzz_<name>, the libFuzzer binary, and instruments the
# LIBS for coverage: such a build is meant for a build directory of its own (scripts/fuzz.sh).
# Any tests/<area>/CMakeLists.txt may include this file and call the function.
include_guard(GLOBAL)

option(JASELLE_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(JASELLE_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(WARNING "JASELLE_FUZZ needs clang (CXX=clang++-14); only the replay tests are built")
endif()

# Coverage and sanitizers for a library the fuzzers link, once per library.
function(_jaselle_fuzz_instrument lib)
  get_property(done GLOBAL PROPERTY JASELLE_FUZZ_INSTRUMENTED)
  if(lib IN_LIST done OR NOT TARGET ${lib})
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY JASELLE_FUZZ_INSTRUMENTED ${lib})
  target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(${lib} INTERFACE -fsanitize=address,undefined)
endfunction()

function(jaselle_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_CORPUS OR NOT F_SOURCES)
    message(FATAL_ERROR "jaselle_add_fuzzer(${name}) needs SOURCES and CORPUS")
  endif()
  cmake_path(ABSOLUTE_PATH F_CORPUS NORMALIZE)

  set(replay fuzz_replay_${name})
  add_executable(${replay} ${F_SOURCES} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/replay_main.cpp)
  target_link_libraries(${replay} PRIVATE ${F_LIBS} jaselle_warnings)
  add_test(NAME ${replay} COMMAND ${replay} ${F_CORPUS})
  set_tests_properties(${replay} PROPERTIES TIMEOUT 120 LABELS fuzz-replay)

  if(JASELLE_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    foreach(lib IN LISTS F_LIBS)
      _jaselle_fuzz_instrument(${lib})
    endforeach()
    add_executable(fuzz_${name} ${F_SOURCES})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS} jaselle_warnings)
    # scripts/fuzz.sh reads these: target name, binary, seed corpus.
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets/${name}.txt
         CONTENT "fuzz_${name}\n$<TARGET_FILE:fuzz_${name}>\n${F_CORPUS}\n")
  endif()
endfunction()
