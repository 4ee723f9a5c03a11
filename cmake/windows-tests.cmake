# The Windows build's tests, run under Wine through CMake's cross-compiling emulator
# (scripts/wine-run, in the prefix that scripts/with-wine-prefix makes). Each program is one CTest
# test: a Wine process costs a fraction of a second to start, so the cases of a program run in one.
# Paths handed to the programs are Wine's view of the build machine's root (drive Z:).
set(wine_source "Z:${CMAKE_SOURCE_DIR}")

# The portable core's unit tests, the same files as on Linux, against the in-memory stand-ins.
add_executable(host_tests
  tests/asset_handler_test.cpp tests/assistant_registration_test.cpp tests/bridge_test.cpp tests/external_link_test.cpp
  tests/installer_arguments_test.cpp tests/key_vault_test.cpp tests/settings_test.cpp tests/update_check_test.cpp
  tests/update_download_test.cpp tests/update_install_test.cpp tests/wire_test.cpp)
target_link_libraries(host_tests PRIVATE tarvo_core tarvo_assets tarvo_test_support tarvo_platform_windows
  PkgConfig::BROTLIENC GTest::gtest_main)
target_include_directories(host_tests PRIVATE tests)
target_compile_definitions(host_tests PRIVATE TARVO_TEST_FIXTURES="${wine_source}/tests/fixtures")
add_test(NAME host_tests COMMAND host_tests)

# The Windows platform layer against Wine's own implementations, in the throw-away prefix.
add_executable(record_arguments tests/windows/record_arguments.cpp)
target_link_options(record_arguments PRIVATE -municode)
add_executable(windows_platform_tests
  tests/windows/assistant_registration_test.cpp tests/windows/credential_manager_test.cpp
  tests/windows/launcher_test.cpp tests/windows/system_test.cpp tests/windows/window_frame_test.cpp
  tests/windows/navigation_rule_test.cpp tests/windows/bridge_transport_test.cpp)
target_link_libraries(windows_platform_tests PRIVATE tarvo_core tarvo_platform_windows GTest::gtest_main)
target_include_directories(windows_platform_tests PRIVATE tests)
add_dependencies(windows_platform_tests record_arguments)
add_test(NAME windows_platform_tests COMMAND windows_platform_tests)

# The update's installers started through the install path: a stand-in NSIS setup (makensis) and a
# stand-in MSI package (wixl), built here from tests/windows/installers/, record what they get.
set(installers ${CMAKE_SOURCE_DIR}/tests/windows/installers)
add_custom_command(OUTPUT record_nsis.exe
  COMMAND makensis -V2 -DOUT=${CMAKE_CURRENT_BINARY_DIR}/record_nsis.exe ${installers}/record_setup.nsi
  DEPENDS ${installers}/record_setup.nsi VERBATIM)
add_custom_command(OUTPUT record_package.msi
  COMMAND wixl -o ${CMAKE_CURRENT_BINARY_DIR}/record_package.msi ${installers}/record_setup.wxs
  DEPENDS ${installers}/record_setup.wxs VERBATIM)
add_custom_target(record_installers ALL DEPENDS record_nsis.exe record_package.msi)
add_executable(start_update_installer tests/windows/start_update_installer.cpp)
target_link_libraries(start_update_installer PRIVATE tarvo_core tarvo_platform_windows)
target_link_options(start_update_installer PRIVATE -municode)
add_executable(update_install_tests tests/windows/update_installer_test.cpp)
target_link_libraries(update_install_tests PRIVATE tarvo_platform_windows GTest::gtest_main)
target_include_directories(update_install_tests PRIVATE tests)
add_dependencies(update_install_tests start_update_installer record_installers)
add_test(NAME update_install_tests COMMAND update_install_tests)

# The executable's resources, read back from the built file with a PE reader (python3-pefile).
add_test(NAME windows_resources
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/windows/check_resources.py $<TARGET_FILE:tarvolink> ${TARVO_MAKER})

# The WinHTTP client against the demo update server over real TLS on loopback. The server is named
# "localhost": Wine 8 fails the client's second connection in a process to 127.0.0.1 with
# ERROR_WINHTTP_SECURE_CHANNEL_ERROR (12157), since its check of a trusted chain does not match an
# IP address against the certificate's IP addresses (Wine's log: a host name mismatch, 12038).
add_executable(winhttp_client_tests tests/windows/winhttp_client_test.cpp)
target_link_libraries(winhttp_client_tests PRIVATE tarvo_platform_windows winhttp GTest::gtest_main)
target_include_directories(winhttp_client_tests PRIVATE tests)
set(with_server ${CMAKE_SOURCE_DIR}/tests/windows/with-update-server $<TARGET_FILE:winhttp_client_tests>)
add_test(NAME winhttp_client_tests COMMAND ${CMAKE_COMMAND} -E env TARVO_UPDATE_HOST=localhost
  ${with_server} --gtest_filter=WinHttpClientTest.*)
# The system resumes a cached TLS session without showing the certificate again: each refusal runs
# in a process of its own, where it is the first connection.
add_test(NAME winhttp_client_tests.other_host COMMAND ${CMAKE_COMMAND} -E env TARVO_UPDATE_CERTIFICATE=other-host
  ${with_server} --gtest_filter=*.RefusesACertificateForAnotherHostName)
add_test(NAME winhttp_client_tests.untrusted_ca COMMAND ${with_server} --gtest_filter=*.RefusesACaThatIsNotTrusted)
# With the extra root, a server of another CA and a self-signed one, named "localhost", where Wine
# would otherwise refuse the name of 127.0.0.1 before the chain is judged.
add_test(NAME winhttp_client_tests.unknown_ca COMMAND ${CMAKE_COMMAND} -E env TARVO_UPDATE_CERTIFICATE=unknown-ca
  TARVO_UPDATE_HOST=localhost ${with_server} --gtest_filter=*.SendsNothingToAServerOfAnotherCa)
add_test(NAME winhttp_client_tests.self_signed COMMAND ${CMAKE_COMMAND} -E env TARVO_UPDATE_CERTIFICATE=self-signed
  TARVO_UPDATE_HOST=localhost ${with_server} --gtest_filter=*.SendsNothingToASelfSignedServer)

# The real executable without the browser view's runtime (Wine has none): the "Error" dialog and
# the exit code. It needs a display, an Xvfb of its own (scripts/with-test-session); the other
# programs run without one, where Wine shows no error boxes (a failed ShellExecuteExW shows the
# system's own, and would wait for a click).
add_executable(missing_runtime_tests tests/windows/missing_runtime_test.cpp)
target_link_libraries(missing_runtime_tests PRIVATE GTest::gtest_main)
target_include_directories(missing_runtime_tests PRIVATE tests host)
add_dependencies(missing_runtime_tests tarvolink record_arguments)
add_test(NAME missing_runtime_tests COMMAND ${CMAKE_SOURCE_DIR}/scripts/with-test-session
  ${CMAKE_SOURCE_DIR}/scripts/wine-run $<TARGET_FILE:missing_runtime_tests>)

# The installer, silently, as updates run it: install, an upgrade in place (the same program
# packed as 0.1.4), uninstall.
set(upgrade_installer ${CMAKE_BINARY_DIR}/test-installers/TarvoLink-0.1.4-${TARVO_INSTALLER_SUFFIX})
tarvo_windows_installer(tarvo_test_upgrade_installer 0.1.4 ${upgrade_installer})
set(installer_definitions TARVO_IDENTIFIER=L"${TARVO_APP_IDENTIFIER}"
  TARVO_INSTALLER=L"Z:${TARVO_WINDOWS_INSTALLER}" TARVO_UPGRADE_INSTALLER=L"Z:${upgrade_installer}")
add_executable(installer_tests tests/windows/installer_test.cpp)
target_link_libraries(installer_tests PRIVATE tarvo_core tarvo_platform_windows GTest::gtest_main)
target_include_directories(installer_tests PRIVATE tests)
target_compile_definitions(installer_tests PRIVATE ${installer_definitions})
add_dependencies(installer_tests tarvo_windows_installer tarvo_test_upgrade_installer)
add_test(NAME installer_tests COMMAND installer_tests)

# The self-update end to end: the demo update server offers the 0.1.4 installer, signed; a stand-in
# for the installed program (self_update_app, stamped as the packaged one is) drives the update's
# operations through the real bridge; the installer replaces the program and starts it again. The
# passive installer shows its progress and the program its "Error" dialog, so it runs in a
# session with a display of its own.
add_executable(self_update_app tests/windows/self_update_app.cpp)
target_link_libraries(self_update_app PRIVATE tarvo_core tarvo_platform_windows)
target_link_options(self_update_app PRIVATE -municode)
add_custom_command(TARGET self_update_app POST_BUILD
  COMMAND ${NODE} ${CMAKE_SOURCE_DIR}/packaging/stamp-installer-kind.mjs $<TARGET_FILE:self_update_app> NSS
  VERBATIM)
add_executable(self_update_tests tests/windows/self_update_test.cpp)
target_link_libraries(self_update_tests PRIVATE tarvo_core tarvo_platform_windows ntdll GTest::gtest_main)
target_include_directories(self_update_tests PRIVATE tests)
target_compile_definitions(self_update_tests PRIVATE ${installer_definitions})
add_dependencies(self_update_tests self_update_app tarvo_windows_installer tarvo_test_upgrade_installer)
add_test(NAME self_update_tests COMMAND ${CMAKE_COMMAND} -E env TARVO_UPDATE_HOST=localhost
  TARVO_UPDATE_INSTALLER=${upgrade_installer} ${CMAKE_SOURCE_DIR}/scripts/with-test-session
  ${CMAKE_SOURCE_DIR}/tests/windows/with-update-server $<TARGET_FILE:self_update_tests>)
# Both install the program into the prefix's one place for it.
set_tests_properties(installer_tests self_update_tests PROPERTIES RESOURCE_LOCK installed_program)
