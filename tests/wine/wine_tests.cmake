# The program-level tests of the Windows program: ZentorUpdate.exe of the Windows build run through wine from the
# Linux build, against nginx on loopback (scripts/test_windows.sh runs them once the Windows build has made it).
# The Windows build makes their helper, hold_file.exe, beside ZentorUpdate.exe.
if(WIN32)
    add_executable(hold_file ${CMAKE_CURRENT_LIST_DIR}/hold_file.cpp)
    set_target_properties(hold_file PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    target_link_options(hold_file PRIVATE -municode)
    target_link_libraries(hold_file PRIVATE varnholt_warnings)
    return()
endif()

set(VARNHOLT_WINDOWS_PROGRAM "" CACHE FILEPATH
    "ZentorUpdate.exe of the Windows build, for the tests that run it through wine (tests/wine/)")
if(NOT VARNHOLT_WINDOWS_PROGRAM)
    return()
endif()
get_filename_component(VARNHOLT_WINDOWS_FOLDER ${VARNHOLT_WINDOWS_PROGRAM} DIRECTORY)

file(GLOB VARNHOLT_WINE_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
add_executable(varnholt_wine_tests ${VARNHOLT_WINE_TESTS} ${CMAKE_CURRENT_LIST_DIR}/wine_session.cpp
    ${CMAKE_CURRENT_LIST_DIR}/installed_files.cpp)
target_link_libraries(varnholt_wine_tests PRIVATE varnholt_shell varnholt_test_support GTest::gtest_main
    varnholt_warnings)
target_compile_definitions(varnholt_wine_tests PRIVATE VARNHOLT_WINDOWS_PROGRAM="${VARNHOLT_WINDOWS_PROGRAM}"
    VARNHOLT_WINDOWS_HOLD_FILE="${VARNHOLT_WINDOWS_FOLDER}/hold_file.exe")
add_dependencies(varnholt_wine_tests ZentorUpdate)
# One process for every case: they share one wine prefix and one wineserver.
add_test(NAME WineProgram COMMAND varnholt_wine_tests)
set_tests_properties(WineProgram PROPERTIES ENVIRONMENT "TZ=UTC" TIMEOUT 600 LABELS wine
    SKIP_REGULAR_EXPRESSION "Skipped under wine: ")
