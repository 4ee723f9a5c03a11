# make run  - install what is missing, build, start the demo gateway and open the app
# make test - install what is missing, build, and run every test
# make package - the release build packed as a Debian package
# make windows - the Windows test build, cross-compiled with mingw-w64 (demo services, demo key):
#   build/windows/tarvolink.exe and build/windows/TarvoLink-<version>-test-setup.exe
# make package-windows - the Windows release and its per-user installer, signed when given a
#   certificate (docs/PACKAGING.md): build/windows-release/TarvoLink-<version>-setup.exe
PRESET ?= dev
BUILD_DIR := build/$(PRESET)
CMAKE_FLAGS := $(if $(CI),-DTARVO_WERROR=ON,)

.PHONY: run test build bootstrap test-host test-ui test-dev test-e2e test-package test-asan test-fuzz test-style test-windows windows windows-release package-windows bench release package clean

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@cmake --preset $(PRESET) $(CMAKE_FLAGS) >/dev/null
	@cmake --build --preset $(PRESET)

run: build
	@scripts/run-app $(BUILD_DIR)/tarvolink

test: build
	@$(MAKE) --no-print-directory test-style test-host test-ui test-dev test-e2e test-package test-asan test-fuzz test-windows

test-host:
	@scripts/with-test-session ctest --preset $(PRESET)

test-ui:
	@cd ui && npm run --silent typecheck && npm test --silent

test-dev:
	@cd dev && npm test --silent

test-e2e:
	@cd e2e && TARVO_APP=$(CURDIR)/$(BUILD_DIR)/tarvolink ../scripts/with-test-session npm test --silent

# The release package with the Debian tools, and this build packed the same way, installed into a
# throw-away root and started against the demo gateway.
test-package: package
	@node --test packaging/*.test.mjs
	@cd $(BUILD_DIR) && cpack >/dev/null
	@packaging/test/check-package build/release $(BUILD_DIR)

# The host tests again, built with AddressSanitizer and UBSan; the first error stops the test.
test-asan: bootstrap
	@cmake --preset asan $(CMAKE_FLAGS) >/dev/null
	@cmake --build --preset asan --target host_tests host_integration_tests
	@scripts/with-test-session ctest --preset asan

# Every fuzz program for a fixed number of runs on its seeds (longer runs: see fuzz/run).
test-fuzz: bootstrap
	@cmake --preset fuzz $(CMAKE_FLAGS) >/dev/null
	@cmake --build --preset fuzz
	@fuzz/run --runs 20000

# Formatting (clang-format, Prettier), clang-tidy on the host with this build's compile commands, shellcheck and pyflakes.
test-style:
	@scripts/check-style $(BUILD_DIR)

# The Windows build: its libraries from Debian's source packages (once), then the executable and
# the test programs, which run under Wine in a throw-away prefix.
windows: bootstrap
	@scripts/build-windows-deps
	@cmake --preset windows $(CMAKE_FLAGS) >/dev/null
	@cmake --build --preset windows

# The Windows release: the release settings, only the program and its installer, which is signed
# when TARVO_SIGN_PKCS12 and TARVO_SIGN_PASSWORD (and TARVO_SIGN_TIMESTAMP_URL) are given.
windows-release: bootstrap
	@scripts/build-windows-deps
	@cmake --preset windows-release $(CMAKE_FLAGS) >/dev/null
	@cmake --build --preset windows-release

package-windows: windows-release

# Then, in the same prefix, the release read back and signed with a throw-away CA
# (tests/windows/check-release).
test-windows: windows windows-release
	@scripts/with-wine-prefix sh -c 'ctest --preset windows && tests/windows/check-release build/windows-release build/windows'

bench:
	@scripts/bootstrap --bench
	@bench/run

release: bootstrap
	@cmake --preset release >/dev/null
	@cmake --build --preset release

package: release
	@cd build/release && cpack

clean:
	rm -rf build ui/dist
