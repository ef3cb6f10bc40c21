# The program-level tests of the Windows program: ZentorUpdate.exe of the Windows build run through wine from the
# Linux build, against nginx on loopback (scripts/test_windows.sh runs them once the Windows build has made it).
# The Windows build makes their helper, hold_file.exe, beside ZentorUpdate.exe.
if(WIN32)
    # hold_file.exe holds a file open; for the window tests window_probe.exe tells what the window shows,
    # kelvorn.exe stands in for the game and record_url.exe for the default browser; exits_at_once.exe is a
    # new updater that cannot run.
    foreach(helper hold_file window_probe kelvorn record_url exits_at_once)
        add_executable(${helper} ${CMAKE_CURRENT_LIST_DIR}/${helper}.cpp)
        set_target_properties(${helper} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
        target_link_options(${helper} PRIVATE -municode)
        target_link_libraries(${helper} PRIVATE varnholt_warnings)
    endforeach()
    target_link_libraries(window_probe PRIVATE user32)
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
    ${CMAKE_CURRENT_LIST_DIR}/wine_desktop.cpp ${CMAKE_CURRENT_LIST_DIR}/installed_files.cpp)
target_link_libraries(varnholt_wine_tests PRIVATE varnholt_shell varnholt_test_support GTest::gtest_main
    varnholt_warnings)
target_compile_definitions(varnholt_wine_tests PRIVATE VARNHOLT_WINDOWS_PROGRAM="${VARNHOLT_WINDOWS_PROGRAM}"
    VARNHOLT_WINDOWS_HOLD_FILE="${VARNHOLT_WINDOWS_FOLDER}/hold_file.exe")
add_dependencies(varnholt_wine_tests ZentorUpdate)
# One process for every case of a kind: the console cases share one wine prefix and one wineserver without a
# display, the window cases another on an X display of their own. Every console case runs several times: a fault
# that strikes one run in a few (as threads end, on a loaded machine) fails the suite, not a later player. The
# window cases repeat their runs inside (VARNHOLT_WINE_WINDOW_REPEAT runs them more often).
set(VARNHOLT_WINE_REPEAT 4 CACHE STRING "How many times the wine program tests run each console case")
set(VARNHOLT_WINE_WINDOW_REPEAT 1 CACHE STRING "How many times the wine program tests run each window case")
add_test(NAME WineProgram COMMAND varnholt_wine_tests
    --gtest_filter=-WineWindowTest.*:WineSelfUpdateTest.*:*/WineBrokenUpdaterTest.*:*/WineKillAtStepTest.*
    --gtest_repeat=${VARNHOLT_WINE_REPEAT})
# The self-update cases once: each is many runs already (the kill matrix a killed run and one more start per step
# and round), every healthy one checked for a crash.
add_test(NAME WineSelfUpdate COMMAND varnholt_wine_tests
    --gtest_filter=WineSelfUpdateTest.*:*/WineBrokenUpdaterTest.*:*/WineKillAtStepTest.*)
add_test(NAME WineWindow COMMAND varnholt_wine_tests --gtest_filter=WineWindowTest.*
    --gtest_repeat=${VARNHOLT_WINE_WINDOW_REPEAT})
set_tests_properties(WineProgram WineWindow WineSelfUpdate PROPERTIES ENVIRONMENT "TZ=UTC" TIMEOUT 600 LABELS wine
    SKIP_REGULAR_EXPRESSION "Skipped under wine: ")
