# Entry points for people and CI. Each target installs what is missing, then builds.
#   make demo     build the tool and run it on the example folder
#   make test     build Linux, 32-bit Linux, both Windows targets and the sanitizer build; run
#                 every suite (the 32-bit ones under qemu-i386), then make and check the packages
#   make test-linux32  only the 32-bit Linux build and its suites
#   make build    build the linux, win32 and win64 presets
#   make bench    compare decoding speed and ratio against bzip2 & co on the benchmark corpus,
#                 kvx mount against kvx extract, archivemount and fuse-zip, and what damaged
#                 archives still give back (bench/damage)
#   make fuzz     build the fuzzers and run each for FUZZ_SECONDS (default 60)
#   make package  the Windows plugin zip (with the 7-Zip format modules in 7-zip/), the Linux
#                 tarball and the Debian package
#   make web      the web page (the engine as WebAssembly) in build/web/; make test-web drives it
#                 in headless Chromium
JOBS ?= $(shell nproc)
# Tests and wine (whose ANSI code page follows the locale) see the same locale everywhere.
export LANG := C.UTF-8
export LC_ALL := C.UTF-8
FUZZ_SECONDS ?= 60
CMAKE_BUILD = cmake --build --preset

.PHONY: deps build demo test test-linux test-linux32 test-asan test-win64 bench fuzz package \
        clean linux linux32 linux-asan win32 win64 fixtures web test-web bench-web

deps:
	@tools/install-deps.sh

build: deps linux win32 win64

linux linux-asan win32 win64: deps
	@test -f build/$@/build.ninja || cmake --preset $@ >/dev/null
	$(CMAKE_BUILD) $@ -j $(JOBS)

# The Windows tools pack with a suffix sorter compiled from Debian's source package.
win32: build/divsufsort/i686-w64-mingw32/lib/libdivsufsort.a
win64: build/divsufsort/x86_64-w64-mingw32/lib/libdivsufsort.a
build/divsufsort/%-w64-mingw32/lib/libdivsufsort.a:
	@tools/mingw-divsufsort.sh $*

# Archives made by the Linux writer, read by the Windows test programs under wine.
fixtures: linux
	build/linux/bin/kvx_make_fixtures build/fixtures

demo: linux
	tools/demo.sh

test-linux: linux fixtures
	ctest --preset linux -j $(JOBS)

# The 32-bit programs run under qemu-i386 (CMAKE_CROSSCOMPILING_EMULATOR).
linux32: deps
	@tools/install-deps.sh --linux32
	@test -f build/$@/build.ninja || cmake --preset $@ >/dev/null
	$(CMAKE_BUILD) $@ -j $(JOBS)

test-linux32: linux32 fixtures
	ctest --preset linux32 -j $(JOBS)

test-asan: linux-asan fixtures
	ctest --preset linux-asan -j $(JOBS)

test-win64: win64 win32 fixtures
	tools/check-exports.sh
	ctest --preset win64 -j $(JOBS); status=$$?; \
	  WINEPREFIX=$(CURDIR)/build/win64/wineprefix wineserver -w; exit $$status

# Debian's emscripten finds its JavaScript modules (acorn, for its optimizer) only in Debian's
# own Node module folder, which another Node first on PATH does not search.
WASM_ENV = NODE_PATH=/usr/share/nodejs
WEB_NPM = web/node_modules/.package-lock.json

$(WEB_NPM): web/package.json web/package-lock.json
	cd web && npm ci --no-audit --no-fund --loglevel=error

# The page in build/web/: its own files, the engine and the zip writer from npm.
web:
	@tools/install-deps.sh --web
	$(MAKE) --no-print-directory $(WEB_NPM)
	@test -f build/wasm/build.ninja || $(WASM_ENV) cmake --preset wasm >/dev/null
	$(WASM_ENV) $(CMAKE_BUILD) wasm -j $(JOBS)
	rm -rf build/web && mkdir -p build/web/vendor
	cp web/src/* build/wasm/bin/kvx_engine.js build/wasm/bin/kvx_engine.wasm build/web/
	cp web/node_modules/client-zip/index.js build/web/vendor/client-zip.js
	cp web/node_modules/client-zip/LICENSE.txt build/web/vendor/client-zip.LICENSE.txt

# The page in headless Chromium against the tool's own listing and extraction.
test-web: web linux fixtures
	cd web && KVX_ROOT=$(CURDIR) node --test test/page.test.mjs

bench-web: web linux
	node bench/web_compare.mjs

# The packages are made and checked last: the Debian package's files, its desktop files and
# completion, from the package unpacked into a scratch folder.
test: test-linux test-asan test-linux32 test-win64 test-web package

bench: linux
	@tools/install-deps.sh --bench
	bench/compare --markdown
	bench/mount_compare --markdown
	bench/damage --markdown

fuzz: deps
	@tools/install-deps.sh --fuzz
	@test -f build/fuzz/build.ninja || cmake --preset fuzz >/dev/null
	$(CMAKE_BUILD) fuzz -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run.sh build/fuzz

package: linux win32 win64
	@tools/install-deps.sh --package
	tools/package.sh

clean:
	rm -rf build
