# The core suites of the Windows build, run under wine through the toolchain's CMAKE_CROSSCOMPILING_EMULATOR
# (scripts/test_windows.sh starts one wineserver for the whole run). A layer's tests join as the layer joins the
# build; GoogleTest is built from Debian's sources with the cross compiler.
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# Test files that stay Linux-only, with the reason:
set(VARNHOLT_LINUX_ONLY_TESTS
    # FIFOs, POSIX permission bits and times
    update/files/file_entry_posix_test.cpp
    update/files/file_list_posix_test.cpp
    # asserts the POSIX lock leaves no file in the folder; Windows locks a file (win32/folder_lock_win32_test)
    update/files/folder_lock_test.cpp
    # EDQUOT and glibc's wording of other reasons, which Windows has not
    update/files/local_error_test.cpp
    # POSIX permission bits of the key file, a FIFO in its place
    update/sign/release_key_test.cpp
    # file size limits (setrlimit), forked readers, POSIX permission bits
    update/zip/pack_archive_test.cpp
    update/zip/pack_archive_extract_test.cpp
    update/zip/pack_archive_progress_test.cpp
    # minizip and Python as second opinions, which the Windows build has not
    update/zip/zip_reader_differential_test.cpp)

# Tests of the files that do join, which stay Linux-only, with the reason:
set(VARNHOLT_LINUX_ONLY_TEST_NAMES
    # symbolic links (wine makes none: "Function not implemented")
    RemoveStaleTemporaries.RemovesOnlyTheProgramsTemporaries
    FileEntryTest.LinkToAFileIsThatFile
    FileListScan.LinksToFilesAreFilesAndLinkedFoldersAreEntered
    Cases/FileListLinkScan.*
    FileListLinksInside.*
    # a backslash in a file name: on Windows a separator, so the test would make a folder and show nothing
    FileListScan.NamesThatCannotBeWinPathsAreLeftOut)

set(VARNHOLT_WINDOWS_TEST_FOLDERS)
set(VARNHOLT_WINDOWS_TEST_LIBRARIES)
if(TARGET varnholt_files)
    list(APPEND VARNHOLT_WINDOWS_TEST_FOLDERS update/files update/files/win32)
endif()
set(VARNHOLT_WINDOWS_SUPPORT_FILES)
set(VARNHOLT_WINDOWS_SUPPORT_LIBRARIES)
if(TARGET varnholt_zip)
    # The reader's tests make archives with zlib, and byte by byte with the ZIP builder of the test support.
    list(APPEND VARNHOLT_WINDOWS_TEST_FOLDERS update/zip)
    list(APPEND VARNHOLT_WINDOWS_TEST_LIBRARIES ZLIB::ZLIB)
    list(APPEND VARNHOLT_WINDOWS_SUPPORT_FILES support/zip_bytes.cpp)
    list(APPEND VARNHOLT_WINDOWS_SUPPORT_LIBRARIES ZLIB::ZLIB)
endif()
if(TARGET varnholt_sign)
    # The sign tests also sign malformed bodies with libsodium directly.
    list(APPEND VARNHOLT_WINDOWS_TEST_FOLDERS update/sign)
    list(APPEND VARNHOLT_WINDOWS_TEST_LIBRARIES PkgConfig::SODIUM)
endif()
if(TARGET varnholt_patch)
    # Patches of one frame and segmented ones, the earlier version in memory and read from its file.
    list(APPEND VARNHOLT_WINDOWS_TEST_FOLDERS update/patch)
    list(APPEND VARNHOLT_WINDOWS_TEST_LIBRARIES varnholt_patch)
endif()
set(VARNHOLT_WINDOWS_TEST_FILES)
if(TARGET varnholt_net)
    # HttpGet's table against the fault server (on Winsock), and the head reader; the other net tests need nginx
    # or libcurl.
    list(APPEND VARNHOLT_WINDOWS_TEST_FILES update/net/http_get_test.cpp update/net/http_head_test.cpp)
    list(APPEND VARNHOLT_WINDOWS_SUPPORT_FILES support/fault_server.cpp support/loopback_listener.cpp
        support/test_socket.cpp)
    list(APPEND VARNHOLT_WINDOWS_SUPPORT_LIBRARIES ws2_32)
    list(APPEND VARNHOLT_WINDOWS_TEST_LIBRARIES varnholt_net ws2_32)
endif()
if(TARGET varnholt_shell)
    # The shell's Win32 part: the console, its stop, the game's start, arguments.
    list(APPEND VARNHOLT_WINDOWS_TEST_FOLDERS app/win32)
    list(APPEND VARNHOLT_WINDOWS_TEST_LIBRARIES varnholt_shell)
endif()
if(TARGET varnholt_window_core)
    # The window core's mailbox and new-window rule (its run tests need nginx: Linux-only).
    list(APPEND VARNHOLT_WINDOWS_TEST_FILES window/view_mailbox_test.cpp window/new_window_rule_test.cpp)
    list(APPEND VARNHOLT_WINDOWS_TEST_LIBRARIES varnholt_window_core)
endif()
set(VARNHOLT_WINDOWS_TESTS)
foreach(folder ${VARNHOLT_WINDOWS_TEST_FOLDERS})
    file(GLOB folder_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
    list(APPEND VARNHOLT_WINDOWS_TESTS ${folder_tests})
endforeach()
foreach(file ${VARNHOLT_WINDOWS_TEST_FILES})
    list(APPEND VARNHOLT_WINDOWS_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/${file})
endforeach()
foreach(file ${VARNHOLT_LINUX_ONLY_TESTS})
    list(REMOVE_ITEM VARNHOLT_WINDOWS_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/${file})
endforeach()

# Test support that needs nothing of Linux: temporary folders, file helpers, the reference checksum.
list(TRANSFORM VARNHOLT_WINDOWS_SUPPORT_FILES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
add_library(varnholt_test_support STATIC ${CMAKE_CURRENT_SOURCE_DIR}/support/temp_dir.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/support/reference_sum.cpp ${CMAKE_CURRENT_SOURCE_DIR}/support/text_lines.cpp
    ${VARNHOLT_WINDOWS_SUPPORT_FILES})
target_include_directories(varnholt_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(varnholt_test_support PUBLIC GTest::gtest varnholt_files ${VARNHOLT_WINDOWS_SUPPORT_LIBRARIES}
    PRIVATE varnholt_warnings)

# Named as on Linux, so the tests of the program's own name hold on both.
add_executable(varnholt_tests ${VARNHOLT_WINDOWS_TESTS})
target_link_libraries(varnholt_tests PRIVATE ${VARNHOLT_WINDOWS_LAYERS} ${VARNHOLT_WINDOWS_TEST_LIBRARIES}
    varnholt_test_support GTest::gtest_main varnholt_warnings)
string(JOIN ":" VARNHOLT_LINUX_ONLY_FILTER ${VARNHOLT_LINUX_ONLY_TEST_NAMES})
gtest_discover_tests(varnholt_tests NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    TEST_FILTER "-${VARNHOLT_LINUX_ONLY_FILTER}"
    PROPERTIES ENVIRONMENT "TZ=UTC;WINEDEBUG=-all" TIMEOUT 300)
# The Windows tests also call the platform layer's own helpers (long_path.h, win32_error.h).
target_include_directories(varnholt_tests PRIVATE ${CMAKE_SOURCE_DIR}/update/files/win32)

if(TARGET varnholt_browser_win32)
    # The news panel: the WebBrowser control in its site, the scripting object from JScript, the new-window rule
    # and the page's text where no HTML engine is. It makes windows, so it runs on the X display that
    # scripts/test_windows.sh starts, three times in a row.
    file(GLOB VARNHOLT_BROWSER_WIN32_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/browser/win32/*.cpp)
    add_executable(varnholt_browser_tests ${VARNHOLT_BROWSER_WIN32_TESTS})
    target_link_libraries(varnholt_browser_tests PRIVATE varnholt_browser_win32 varnholt_test_support GTest::gtest
        ole32 oleaut32 uuid user32 gdi32 varnholt_warnings)
    add_test(NAME WineBrowser COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/browser/win32/run_with_display.sh
        ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:varnholt_browser_tests>)
    set_tests_properties(WineBrowser PROPERTIES ENVIRONMENT "TZ=UTC;WINEDEBUG=-all" TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
