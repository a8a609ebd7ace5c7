# The front door. `make` builds the shipped launcher (dist/x86), its x86-64 twin (dist/x64) and
# the POSIX launcher (dist/posix); `make test` builds everything and runs every test: the native
# suite plain and under the sanitizers, the Windows builds under Wine and as files, and the
# fuzz targets for a bounded number of inputs; `make test-debian13` runs `make` and `make test` in a
# fresh Debian 13 root; `make sign FILE=... OUT=...` signs a built launcher for a release with a key
# in a PKCS#11 token; `make verify-release FILE=...` checks a signed launcher against this
# checkout. CMake presets do the real work.

JOBS ?= $(shell nproc)
# In CI (CI=true) the compiler's warnings are errors, so that a new one stops the change there; a
# plain `make` still builds with a newer compiler's new warnings. Given on every configure, so that
# a tree configured once in CI mode does not stay so.
CONFIGURE = cmake -DCMAKE_COMPILE_WARNING_AS_ERROR=$(if $(filter true,$(CI)),ON,OFF) --preset
FUZZ_SECONDS ?= 60

.PHONY: all build deps test test-debian13 fuzz bench sign verify-release clean

all: build

deps:
	@tools/check-checkout-path.sh
	@tools/ensure-packages.sh

# The Windows trees build what ships (the launchers and the check kit) with their tests off, as
# their presets say, and `make test` builds them again with their tests on: the test builds of the
# launcher, the Wine suites' fixtures and the identity probe, which only the tests run. Switching
# the option rebuilds nothing that ships, whose settings it does not touch.
# $(1): ON or OFF, the Windows trees' tests.
define build_trees
	$(CONFIGURE) x86 -DKESTREL_BUILD_TESTS=$(1)
	cmake --build --preset x86 -j $(JOBS)
	$(CONFIGURE) x64 -DKESTREL_BUILD_TESTS=$(1)
	cmake --build --preset x64 -j $(JOBS)
	$(CONFIGURE) posix
	cmake --build --preset posix -j $(JOBS)
endef

build: deps
	$(call build_trees,OFF)

test: deps
	$(call build_trees,ON)
	$(CONFIGURE) native
	cmake --build --preset native -j $(JOBS)
	ctest --preset native
	$(CONFIGURE) native-sanitize
	cmake --build --preset native-sanitize -j $(JOBS)
	ctest --preset native-sanitize
	$(CONFIGURE) fuzz
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset fuzz

# `make` then `make test` in a fresh Debian 13 root, from a clone of HEAD (as root; see the script).
test-debian13:
	@tools/ensure-packages.sh --debian13-check
	tools/test-debian13.sh

# Each fuzz target for FUZZ_SECONDS, from the seed corpus; new inputs stay in build/fuzz.
fuzz: deps
	$(CONFIGURE) fuzz
	cmake --build --preset fuzz -j $(JOBS)
	for target in ArgumentTail LaunchFolder; do \
	  mkdir -p build/fuzz/corpus-$$target && \
	  build/fuzz/tests/fuzz/fuzz_$$target -max_total_time=$(FUZZ_SECONDS) -max_len=8192 -print_final_stats=1 \
	    build/fuzz/corpus-$$target tests/fuzz/corpus/$$target || exit 1; \
	done

# The benchmark starts a fixture of the Wine suites (the mutex holder), which only a tree with its
# tests on builds.
bench: deps
	$(call build_trees,ON)
	/usr/bin/python3 bench/bench.py

# Signs FILE, the x86 launcher already built (signed or not) with its build record beside it, into
# OUT with the key in a PKCS#11 token, time-stamped by the first of TIMESTAMP_URLS that answers;
# builds nothing (docs/signing.md). ALLOW_UNREPRODUCIBLE=1 signs a build whose record names no
# commit or a tree with uncommitted changes, and OUT's record says so.
# The values reach the command through the environment, where make puts a command line's
# variables, so that the shell reads none of their characters (pkcs11: URIs hold ';' and '%').
sign:
	@tools/ensure-packages.sh --signing
	@set -f; PYTHONPATH=tools /usr/bin/python3 -m release.sign --file "$$FILE" --out "$$OUT" \
	  --pkcs11-module "$$PKCS11_MODULE" --key "$$KEY" --certs "$$CERTS" \
	  --pin-file "$$PIN_FILE" --timestamp-trust "$$TIMESTAMP_TRUST" \
	  $(if $(filter 1,$(ALLOW_UNREPRODUCIBLE)),--allow-unreproducible) -- $$TIMESTAMP_URLS

# Whether FILE, a signed LauncherKestrel.exe, is this checkout's launcher plus a signature that
# chains to the release's root, TRUST (KESTREL_SIGNING_TRUST, the name it had, still works, here or
# in the native build tree), and a time stamp that chains to TRUST, TIMESTAMP_TRUST (as `make sign`
# was given it) or the system's roots, as `make sign` checks it. A signature of the build's development identity
# is "not a release" and fails, unless DEVELOPMENT_BUILD=1 asks to check a development build.
# Built first, so the comparison is with the checkout as it stands.
# Where the bytes differ, FILE's build record (BUILDINFO, else the one beside FILE) tells which
# package versions differ here.
verify-release: build
	@test -n "$$FILE" || { echo "usage: make verify-release FILE=path/to/LauncherKestrel.exe TRUST=release-root.pem [TIMESTAMP_TRUST=time-stamp-roots.pem] [BUILDINFO=path/to/LauncherKestrel.buildinfo] [DEVELOPMENT_BUILD=1]" >&2; exit 2; }
	@set -f; PYTHONPATH=tools /usr/bin/python3 -m release.verify "$$FILE" $(if $(or $(TRUST),$(KESTREL_SIGNING_TRUST)),--trust "$${TRUST:-$$KESTREL_SIGNING_TRUST}") \
	  $(if $(TIMESTAMP_TRUST),--timestamp-trust "$$TIMESTAMP_TRUST") \
	  $(if $(BUILDINFO),--buildinfo "$$BUILDINFO") $(if $(filter 1,$(DEVELOPMENT_BUILD)),--development-build)

# The Wine servers of the checkout's prefixes first: a running one still uses the prefix's files.
clean:
	/usr/bin/python3 tools/wine_prefixes.py end
	rm -rf build dist
