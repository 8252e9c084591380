#!/usr/bin/env bash
# Installs this build into a temporary prefix and checks the installed kit: its layout, nothing
# private, relative run paths only, each C header alone, the environment file, and the two example
# programs built outside the tree against the prefix alone (C with pkg-config, C++ with
# find_package), acquiring images from the installed virtual device.
# Settings come from the environment that tests/install/CMakeLists.txt gives the test.
set -u
# The folders whose contents are the installed headers; everything else in the tree is internal.
public_headers="objmodel/include devhub/include zoORVANT_CPP/include display/include platform/com/public adapters/directshow/include"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"
libdir="$prefix/$ZO_LIBDIR"
status=0
check() { echo "FAILED: $*" >&2; status=1; }
step() { echo "-- $*"; }
# The consumers see neither the build tree nor the test environment's drivers.
unset LD_LIBRARY_PATH ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS GENICAM_GENTL64_PATH
# GenTL devices are searched on every network interface: only tests in a namespace of their own load producerlink.
export ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS=producerlink
export ZOORVANT_DUZUDAV_DATA_DIR="$tmp/data" ZO_PLATFORM_IPC_DIR="$tmp/ipc"
mkdir -p "$tmp/data/Logs"

step "cmake --install into $prefix"
if ! "$ZO_CMAKE" --install "$ZO_BUILD_DIR" --prefix "$prefix" > "$tmp/install.log" 2>&1; then
  cat "$tmp/install.log"
  echo "FAILED: cmake --install" >&2
  exit 1
fi

step "layout"
for file in "$libdir/libobjmodel.so" "$libdir/libdevhub.so" "$libdir/libsimcam.so" \
            "$prefix/$ZO_BINDIR/zo-capture" "$prefix/$ZO_BINDIR/zo-capture-cpp" \
            "$prefix/$ZO_INCLUDEDIR/objmodel/objmodel.h" "$prefix/$ZO_INCLUDEDIR/devhub/devhub.h" \
            "$prefix/$ZO_INCLUDEDIR/zoORVANT_CPP/zoORVANT_CPP.h" \
            "$libdir/cmake/OrvantDuzudav/OrvantDuzudavConfig.cmake" \
            "$libdir/cmake/OrvantDuzudav/OrvantDuzudavConfigVersion.cmake" \
            "$libdir/pkgconfig/objmodel.pc" "$libdir/pkgconfig/devhub.pc" \
            "$libdir/pkgconfig/zoORVANT_CPP.pc" \
            "$libdir/libimgview.so" "$libdir/pkgconfig/imgview.pc" "$prefix/$ZO_INCLUDEDIR/imgview/imgview.h" \
            "$prefix/$ZO_BINDIR/zo-display" "$prefix/$ZO_BINDIR/zo-gev-sim" "$prefix/$ZO_BINDIR/zo-dshow-capture" \
            "$prefix/$ZO_BINDIR/zo-propgrid" \
            "$libdir/libcapfilter.so" "$libdir/libpicturectl.so" \
            "$libdir/libzocom.so" "$libdir/pkgconfig/zocom.pc" "$prefix/$ZO_INCLUDEDIR/zocom/dshow.h" \
            "$prefix/$ZO_INCLUDEDIR/capfilter/capfilter.h" "$prefix/$ZO_INCLUDEDIR/imgview/imgview_x11.h" \
            "$prefix/$ZO_DATADIR/env.sh" "$prefix/$ZO_PRODUCERDIR/camtransport.cti" \
            "$prefix/$ZO_PRODUCERDIR/pcietransport.cti" "$prefix/$ZO_PRODUCERDIR/libKTR_DQ-RL.T.so" \
            "$prefix/$ZO_PRODUCERDIR/libKTR_DQ-RL.B.so" \
            "$prefix/$ZO_DATADIR/udev/60-orvant-duzudav-usb.rules"; do
  [[ -f "$file" ]] || check "not installed: ${file#"$prefix/"}"
done
[[ -d "$prefix/$ZO_PRODUCERDIR" ]] || check "the producer directory $ZO_PRODUCERDIR is missing"
rules="$prefix/$ZO_DATADIR/udev/60-orvant-duzudav-usb.rules"
if [[ -f "$rules" ]] && ! python3 "$ZO_SOURCE_DIR/platform/udev/verify_rules.py" --kit "$rules" > "$tmp/udev.log" 2>&1; then
  cat "$tmp/udev.log"; check "the installed udev rules are refused"
fi
# The installed programs are exactly these: the examples and the simulator carry the kit's prefix zo-
# (none may meet a system program of the same name), the two network tools keep their own names.
expected_programs="linktuner netassign zo-capture zo-capture-cpp zo-display zo-dshow-capture zo-gev-sim zo-pcikmd-install zo-propgrid"
installed_programs="$(cd "$prefix/$ZO_BINDIR" && ls | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')"
[[ "$installed_programs" == "$expected_programs" ]] ||
  check "bin/ holds '$installed_programs', not '$expected_programs'"

step "nothing private"
archives="$(find "$prefix" -name '*.a')"
[[ -z "$archives" ]] || check "static libraries installed: $archives"
# The installed headers are exactly the public folders' files.
(cd "$prefix/$ZO_INCLUDEDIR" && find . -type f | sort) > "$tmp/headers.installed"
for dir in $public_headers; do
  (cd "$ZO_SOURCE_DIR/$dir" && find . -type f)
done | sort > "$tmp/headers.public"
diff "$tmp/headers.public" "$tmp/headers.installed" > "$tmp/headers.diff" ||
  check "include/ is not the public headers ('>' installed only, '<' missing): $(cat "$tmp/headers.diff")"

step "run paths"
# Every ELF file's run path stays inside the installation ($ORIGIN/...) and it needs no library by path.
while read -r file; do
  readelf -h "$file" > /dev/null 2>&1 || continue
  dynamic="$(readelf -d "$file")"
  paths="$(sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]$/\2/p' <<< "$dynamic")"
  # An empty entry is the working directory.
  [[ -n "$paths" && ":$paths:" == *::* ]] && check "${file#"$prefix/"} has an empty run path entry: $paths"
  for path in ${paths//:/ }; do
    [[ "$path" == '$ORIGIN' || "$path" == '$ORIGIN/'* ]] || check "${file#"$prefix/"} has the run path $path"
  done
  grep -q "$ZO_BUILD_DIR\|$ZO_SOURCE_DIR" <<< "$dynamic" && check "${file#"$prefix/"} names the tree: $paths"
  grep '(NEEDED)' <<< "$dynamic" | grep -q '\[.*/' && check "${file#"$prefix/"} needs a library by path"
done < <(find "$prefix" -type f)
# Every library a file needs is found in the prefix or on the system, never missing.
while read -r file; do
  readelf -h "$file" > /dev/null 2>&1 || continue
  missing="$(ldd "$file" 2>/dev/null | grep 'not found')"
  [[ -z "$missing" ]] || check "${file#"$prefix/"} needs libraries that are not installed: $missing"
done < <(find "$prefix" -type f \( -name '*.so*' -o -name '*.cti' -o -path "*/$ZO_BINDIR/*" \))
grep -q "RUNPATH.*[:[]\$ORIGIN/\.\./${ZO_LIBDIR}[]:]" < <(readelf -d "$prefix/$ZO_BINDIR/zo-capture") ||
  check "bin/zo-capture's run path does not reach $ZO_LIBDIR"

step "each C header alone, against the installed include directory only"
# (zoORVANT_CPP's tests compile each C++ header alone with the public include directories; here
# the C++ example includes the main header from the prefix.)
alone() {  # header: a source that includes it alone compiles, else the compiler's complaint is printed
  local include="$prefix/$ZO_INCLUDEDIR"
  echo "#include <${1#"$include/"}>" |
    "$ZO_CC" -std=c11 -x c -fsyntax-only -Wall -Wextra -pedantic -Werror -I"$include" - 2>&1 ||
    echo "does not compile alone: ${1#"$prefix/"}"
}
export -f alone
export prefix
# The COM client headers (zocom, capfilter) are C++: each of them alone as C++20.
alone_cxx() {
  local include="$prefix/$ZO_INCLUDEDIR"
  echo "#include <${1#"$include/"}>" |
    "$ZO_CXX" -std=c++20 -x c++ -fsyntax-only -Wall -Wextra -pedantic -Werror -I"$include" - 2>&1 ||
    echo "does not compile alone: ${1#"$prefix/"}"
}
export -f alone_cxx
export ZO_CXX
find "$prefix/$ZO_INCLUDEDIR" -type f -not -path '*/zoORVANT_CPP/*' -not -path '*/zocom/*' \
     -not -path '*/capfilter/*' -print0 |
  xargs -0 -n 1 -P "$(nproc)" bash -c 'alone "$1"' _ > "$tmp/alone.log"
find "$prefix/$ZO_INCLUDEDIR/zocom" "$prefix/$ZO_INCLUDEDIR/capfilter" -type f -print0 |
  xargs -0 -n 1 bash -c 'alone_cxx "$1"' _ >> "$tmp/alone.log"
if [[ -s "$tmp/alone.log" ]]; then cat "$tmp/alone.log"; check "installed headers do not compile alone"; fi

step "environment file"
envfile="$prefix/$ZO_DATADIR/env.sh"
gentl="$prefix/$ZO_PRODUCERDIR"
got="$(sh -c ". '$envfile' && . '$envfile' && echo \"\$GENICAM_GENTL64_PATH\"")"
[[ "$got" == "$gentl" ]] || check "env.sh sets GENICAM_GENTL64_PATH to '$got', not '$gentl'"
got="$(GENICAM_GENTL64_PATH=/other sh -c ". '$envfile' && echo \"\$GENICAM_GENTL64_PATH\"")"
[[ "$got" == "$gentl:/other" ]] || check "env.sh does not keep the producers already named: '$got'"
got="$(PATH=/usr/bin:/bin sh -c ". '$envfile' && . '$envfile' && echo \"\$PATH\"")"
[[ "$got" == "$prefix/$ZO_BINDIR:/usr/bin:/bin" ]] || check "env.sh sets PATH to '$got', not '$prefix/$ZO_BINDIR:/usr/bin:/bin'"
got="$(PATH=/usr/bin:/bin sh -c ". '$envfile' && command -v zo-capture")"
[[ "$got" == "$prefix/$ZO_BINDIR/zo-capture" ]] || check "after env.sh the shell finds zo-capture at '$got'"
changed="$(sh -c "env | sort > '$tmp/env.before' && . '$envfile' && env | sort > '$tmp/env.after'" &&
           comm -13 "$tmp/env.before" "$tmp/env.after" | cut -d= -f1 | sort | tr '\n' ' ')"
[[ "$changed" == "GENICAM_GENTL64_PATH PATH " ]] || check "env.sh changes more than GENICAM_GENTL64_PATH and PATH: $changed"
# A copy of the installation: env.sh sourced from bash or zsh names the copy, not the prefix it was installed to.
# (env.sh and a bin/ of its own are all it needs: the whole prefix is large in a sanitizer build.)
moved="$tmp/moved/kit"
mkdir -p "$moved/$ZO_DATADIR" "$moved/$ZO_BINDIR"
cp "$envfile" "$moved/$ZO_DATADIR/"
printf '#!/bin/sh\n' > "$moved/$ZO_BINDIR/zo-capture" && chmod +x "$moved/$ZO_BINDIR/zo-capture"
got="$(PATH=/usr/bin:/bin bash -c ". '$moved/$ZO_DATADIR/env.sh' && echo \"\$GENICAM_GENTL64_PATH \$PATH\"")"
[[ "$got" == "$moved/$ZO_PRODUCERDIR $moved/$ZO_BINDIR:/usr/bin:/bin" ]] ||
  check "env.sh of a copied installation, from bash, names '$got', not the copy"
if command -v zsh > /dev/null; then
  got="$(PATH=/usr/bin:/bin zsh -c ". '$moved/$ZO_DATADIR/env.sh' && echo \"\$PATH\"")"
  [[ "$got" == "$moved/$ZO_BINDIR:/usr/bin:/bin" ]] || check "env.sh of a copied installation, from zsh, names '$got'"
fi
got="$(cd "$moved/$ZO_DATADIR" && PATH=/usr/bin:/bin bash -c ". ./env.sh && command -v zo-capture")"
[[ "$got" == "$moved/$ZO_BINDIR/zo-capture" ]] || check "env.sh sourced by a relative path finds zo-capture at '$got'"
rm -rf "$tmp/moved"

step "C program with pkg-config"
mkdir -p "$tmp/src"
cp "$ZO_SOURCE_DIR/examples/capture.c" "$ZO_SOURCE_DIR/examples/capture_cpp.cpp" \
   "$ZO_SOURCE_DIR/tests/install/consumer/CMakeLists.txt" "$tmp/src/"
cp -r "$ZO_SOURCE_DIR/examples/common" "$tmp/src/"
# Only the prefix's pkg-config files, none of the system's.
export PKG_CONFIG_LIBDIR="$libdir/pkgconfig"
unset PKG_CONFIG_PATH
pkg-config --exists --print-errors objmodel devhub zoORVANT_CPP imgview zocom || check "pkg-config does not find them"
[[ "$(pkg-config --modversion devhub)" == "$ZO_VERSION" ]] || check "devhub.pc has another version"
[[ "$(pkg-config --libs objmodel | xargs)" == "-L$libdir -lobjmodel" ]] ||
  check "objmodel.pc: $(pkg-config --libs objmodel)"
[[ "$(pkg-config --libs zoORVANT_CPP | xargs)" == "-L$libdir -ldevhub" ]] ||
  check "zoORVANT_CPP.pc does not bring devhub: $(pkg-config --libs zoORVANT_CPP)"
# shellcheck disable=SC2046,SC2086 # the flags are lists
"$ZO_CC" $ZO_CONSUMER_LINK_FLAGS $(pkg-config --cflags devhub) -I"$tmp/src" -o "$tmp/capture" "$tmp/src/capture.c" \
  "$tmp/src/common/example_options.c" "$tmp/src/common/example_settings.c" \
  $(pkg-config --libs devhub) -Wl,-rpath,"$(pkg-config --variable=libdir devhub)" > "$tmp/cc.log" 2>&1 ||
  { cat "$tmp/cc.log"; check "capture.c does not build with pkg-config"; }

# The display example links the display library too (it needs an X server to run, so it is only built).
# shellcheck disable=SC2046,SC2086 # the flags are lists
"$ZO_CC" $ZO_CONSUMER_LINK_FLAGS $(pkg-config --cflags imgview) -I"$tmp/src" -o "$tmp/display" \
  "$ZO_SOURCE_DIR/examples/display/display.c" "$tmp/src/common/example_options.c" \
  "$tmp/src/common/example_settings.c" $(pkg-config --libs imgview devhub) -lpthread \
  -Wl,-rpath,"$(pkg-config --variable=libdir imgview)" > "$tmp/cc-display.log" 2>&1 ||
  { cat "$tmp/cc-display.log"; check "display.c does not build with pkg-config"; }

# A COM client of the capture filter and a program drawing into its own X window need only the
# installed headers (built, not run: they need a registered server and an X server).
cat > "$tmp/src/com_client.cpp" <<'EOF2'
#include "capfilter/capfilter.h"
#include "zocom/dshow.h"
int main() {
  platform::IBaseFilter* filter = nullptr;
  const platform::CLSID slot = capfilter::SlotClassId(0);
  const platform::HRESULT hr = zoCoCreateInstance(&slot, nullptr, platform::CLSCTX_INPROC_SERVER,
                                                  &platform::IID_IBaseFilter, reinterpret_cast<void**>(&filter));
  if (filter) filter->Release();
  return platform::SUCCEEDED(hr) ? 0 : 1;
}
EOF2
# shellcheck disable=SC2046,SC2086 # the flags are lists
"$ZO_CXX" -std=c++20 $ZO_CONSUMER_LINK_FLAGS $(pkg-config --cflags zocom) -o "$tmp/com_client" "$tmp/src/com_client.cpp" \
  $(pkg-config --libs zocom) -Wl,-rpath,"$(pkg-config --variable=libdir zocom)" > "$tmp/cc-com.log" 2>&1 ||
  { cat "$tmp/cc-com.log"; check "a COM client does not build with the installed zocom headers"; }
printf '#include "imgview/imgview_x11.h"\nint main(void) { return zoDispAttachX11Window(0) != 0; }\n' > "$tmp/src/own_window.c"
# shellcheck disable=SC2046,SC2086 # the flags are lists
"$ZO_CC" $ZO_CONSUMER_LINK_FLAGS $(pkg-config --cflags imgview) -o "$tmp/own_window" "$tmp/src/own_window.c" \
  $(pkg-config --libs imgview) -Wl,-rpath,"$(pkg-config --variable=libdir imgview)" > "$tmp/cc-own.log" 2>&1 ||
  { cat "$tmp/cc-own.log"; check "imgview_x11.h does not build in C"; }

step "C++ program with find_package"
"$ZO_CMAKE" -S "$tmp/src" -B "$tmp/build" -G "$ZO_GENERATOR" -DCMAKE_MAKE_PROGRAM="$ZO_MAKE_PROGRAM" \
  -DCMAKE_C_COMPILER="$ZO_CC" -DCMAKE_CXX_COMPILER="$ZO_CXX" -DCMAKE_EXE_LINKER_FLAGS="$ZO_CONSUMER_LINK_FLAGS" -DCMAKE_BUILD_TYPE= \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF > "$tmp/cmake.log" 2>&1 &&
  "$ZO_CMAKE" --build "$tmp/build" >> "$tmp/cmake.log" 2>&1 ||
  { cat "$tmp/cmake.log"; check "capture_cpp.cpp does not build with find_package"; }
grep -q "OrvantDuzudav $ZO_VERSION from $libdir/cmake/OrvantDuzudav" "$tmp/cmake.log" ||
  check "find_package did not take the installed package"
if [[ "$ZO_GENERATOR" == Ninja ]]; then
  "$ZO_MAKE_PROGRAM" -C "$tmp/build" -t commands > "$tmp/commands" 2>/dev/null
  grep -q "$ZO_BUILD_DIR\|$ZO_SOURCE_DIR" "$tmp/commands" &&
    check "the C++ build reaches into the tree: $(cat "$tmp/commands")"
fi

step "the guide's examples, built against the prefix"
# guide_file NAME: the code block below the line "<!-- file: NAME -->" of docs/guide.md.
guide_file() {
  awk -v marker="<!-- file: $1 -->" '$0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$ZO_SOURCE_DIR/docs/guide.md"
}
guide_file guide_acquire.c > "$tmp/src/guide_acquire.c"
guide_file guide_acquire.cpp > "$tmp/src/guide_acquire.cpp"
[[ -s "$tmp/src/guide_acquire.c" && -s "$tmp/src/guide_acquire.cpp" ]] || check "docs/guide.md lacks its two examples"
# shellcheck disable=SC2046,SC2086 # the flags are lists
"$ZO_CC" -std=c11 -Wall -Wextra -Werror $ZO_CONSUMER_LINK_FLAGS $(pkg-config --cflags devhub) -o "$tmp/guide_c" \
  "$tmp/src/guide_acquire.c" $(pkg-config --libs devhub) -Wl,-rpath,"$(pkg-config --variable=libdir devhub)" \
  > "$tmp/cc-guide.log" 2>&1 || { cat "$tmp/cc-guide.log"; check "the guide's C example does not build"; }
# shellcheck disable=SC2046,SC2086 # the flags are lists
"$ZO_CXX" -std=c++17 -Wall -Wextra -Werror $ZO_CONSUMER_LINK_FLAGS $(pkg-config --cflags zoORVANT_CPP) -o "$tmp/guide_cpp" \
  "$tmp/src/guide_acquire.cpp" $(pkg-config --libs zoORVANT_CPP) -Wl,-rpath,"$(pkg-config --variable=libdir devhub)" \
  > "$tmp/cxx-guide.log" 2>&1 || { cat "$tmp/cxx-guide.log"; check "the guide's C++ example does not build"; }

step "acquisition against the installed virtual device"
run() {  # name program args...: runs it with the loader's log of the libraries it initialises
  local name="$1"
  shift
  LD_DEBUG=libs LD_DEBUG_OUTPUT="$tmp/$name.ld" "$@" > "$tmp/$name.log" 2>&1 ||
    check "$name exited with $?: $(cat "$tmp/$name.log")"
}
run capture "$tmp/capture" -n 3 -o "$tmp/png"
run capture_cpp "$tmp/build/capture_cpp" -n 3
run installed_capture_cpp "$prefix/$ZO_BINDIR/zo-capture-cpp" -n 1
run guide_c "$tmp/guide_c"
run guide_cpp "$tmp/guide_cpp"
grep -q '^acquired 20 of 20 images complete$' "$tmp/guide_c.log" || check "the guide's C example: $(cat "$tmp/guide_c.log")"
grep -q '^request 0 filled our own memory$' "$tmp/guide_c.log" || check "the guide's C example did not fill its own memory"
grep -q '^acquired 20 of 20 images complete$' "$tmp/guide_cpp.log" || check "the guide's C++ example: $(cat "$tmp/guide_cpp.log")"
# The first image of the moving ramp starts with its inverted border: the pixels of getImageBufferDesc.
grep -q '^image 0: 640x480, Mono8, first pixel 255$' "$tmp/guide_cpp.log" ||
  check "the guide's C++ example: no pixels through getImageBufferDesc: $(head -3 "$tmp/guide_cpp.log")"
grep -q "^refused: Invalid value for property 'PixelFormat'(Mono9) (property '.*ImageDestination/PixelFormat'; valid values: .*Mono8" \
  "$tmp/guide_cpp.log" || check "the guide's C++ example: no path and valid values for a refused value"
[[ "$(ls "$tmp"/png/*.png 2>/dev/null | wc -l)" == 3 ]] || check "capture saved no three PNG files"
[[ "$(grep -c '^frame ' "$tmp/capture.log")" == 3 ]] || check "capture reported no three images"
[[ "$(grep -c '^frame .*: 640x480, Mono8' "$tmp/capture_cpp.log")" == 3 ]] ||
  check "capture_cpp acquired no three images"
grep -q '^frame .*: 640x480' "$tmp/installed_capture_cpp.log" || check "bin/zo-capture-cpp acquired no image"
grep -q 'opened device VD' "$tmp/capture.log" || check "capture did not open the virtual device"
# Each of the kit's libraries came from the prefix, the virtual device's driver library included.
for name in capture capture_cpp installed_capture_cpp; do
  loaded="$(cat "$tmp/$name.ld".* |
            sed -n 's/.*calling init: \(.*lib\(objmodel\|devhub\|simcam\)\.so\)$/\1/p' |
            xargs -r realpath -m | sort -u)"
  [[ "$(wc -l <<< "$loaded")" == 3 ]] || check "$name did not load the three libraries: $loaded"
  grep -v "^$(realpath -m "$libdir")/" <<< "$loaded" && check "$name loaded libraries from outside the prefix"
done
cat "$tmp/capture.log"
exit "$status"
