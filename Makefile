# make run  - install what is missing, build, start the demo gateway and open the app
# make test - install what is missing, build, and run every test
# make package - the release build packed as a Debian package
PRESET ?= dev
BUILD_DIR := build/$(PRESET)
CMAKE_FLAGS := $(if $(CI),-DTARVO_WERROR=ON,)

.PHONY: run test build bootstrap test-host test-ui test-dev test-e2e test-package bench release package clean

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@cmake --preset $(PRESET) $(CMAKE_FLAGS) >/dev/null
	@cmake --build --preset $(PRESET)

run: build
	@scripts/run-app $(BUILD_DIR)/tarvolink

test: build
	@$(MAKE) --no-print-directory test-host test-ui test-dev test-e2e test-package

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
