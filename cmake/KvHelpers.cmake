# Adds every immediate child folder of DIR that holds a CMakeLists.txt, so a
# new area only needs its own CMakeLists.txt to join the build.
function(kv_add_subdirectories dir)
  file(GLOB _children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir}
       ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT _children)
  foreach(child IN LISTS _children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

function(kv_add_subdirectories_if_present)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# The leak checker's options for every test (scripts/test.sh uses the same):
# the suppressions, and no interception of __tls_get_addr, whose handling in
# GCC 12's sanitizer runtime mistakes some dynamic thread-local blocks of
# loaded libraries for an old glibc layout and crashes the leak check at exit.
set(KV_LSAN_OPTIONS
    "suppressions=${PROJECT_SOURCE_DIR}/tests/lsan_suppressions.txt:print_suppressions=0:intercept_tls_get_addr=0")

# kv_add_gtest(<name> SOURCES ... LIBS ... [LABELS ...] [ENV ...] [SERIAL])
# One GoogleTest executable; every test in it becomes a CTest test. SERIAL:
# its tests run alone (whole programs with their own processes and windows).
function(kv_add_gtest name)
  cmake_parse_arguments(T "SERIAL" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    KV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(_props)
  if(KV_SANITIZE)
    # Leaks fail the tests; only what third-party libraries keep is let through.
    list(APPEND T_ENV "LSAN_OPTIONS=${KV_LSAN_OPTIONS}")
  endif()
  if(T_LABELS)
    list(APPEND _props LABELS "${T_LABELS}")
  endif()
  if(T_ENV)
    list(APPEND _props ENVIRONMENT "${T_ENV}")
  endif()
  if(T_SERIAL)
    list(APPEND _props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${_props})
endfunction()

# kv_add_fuzzer(<name> SOURCES ... LIBS ...)
# One libFuzzer target (KV_BUILD_FUZZERS builds only). Every fuzzer lands in
# <build>/fuzz/ and joins the target kv_fuzzers; scripts/fuzz_targets.txt
# says which of them scripts/fuzz.sh runs and on which seed corpus.
function(kv_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  if(NOT TARGET kv_fuzzers)
    add_custom_target(kv_fuzzers)
  endif()
  add_dependencies(kv_fuzzers ${name})
endfunction()
