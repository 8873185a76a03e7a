# Every test is a QtTest executable run by CTest, headless, under the sanitizers of the dev preset.
set(CORVEX_TEST_ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

set(CORVEX_TEST_SUPPORT_DIR ${PROJECT_SOURCE_DIR}/tests/support)

# corvex_add_test(NAME SOURCES file... [LIBS lib...] [WRAPPER script] [ENVIRONMENT VAR=value...])
# WRAPPER names a script in tests/support that prepares the environment (a private D-Bus session, a
# keyring) and then runs the test binary given as its arguments.
function(corvex_add_test name)
  cmake_parse_arguments(ARG "" "WRAPPER" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE corvex_test_support Qt6::Test ${ARG_LIBS})
  set(command $<TARGET_FILE:${name}>)
  if(ARG_WRAPPER)
    set(command ${CORVEX_TEST_SUPPORT_DIR}/${ARG_WRAPPER} ${command})
  endif()
  add_test(NAME ${name} COMMAND ${command})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${CORVEX_TEST_ENVIRONMENT};${ARG_ENVIRONMENT}" TIMEOUT 300)
endfunction()

