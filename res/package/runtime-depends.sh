#!/usr/bin/env bash
# Prints the Debian packages the programs load at run time without linking them (the linked
# libraries are dpkg-shlibdeps' work): the GStreamer elements their pipelines name, the ones
# decodebin picks for the devices' H.264, Qt's platform and SVG plug-ins, and the curl that opens
# doors. Each is looked up on this machine and mapped to the package that holds its file.
#   runtime-depends.sh SOURCE_DIR   ->   "gstreamer1.0-plugins-good, ..."
set -euo pipefail
src="$1"
cd "$src"

holder() {  # the package that holds a file
  dpkg -S "$(readlink -f "$1")" 2>/dev/null | head -n1 | cut -d: -f1 || true
}

# Element names: every word inside a string literal of the programs' sources that GStreamer
# knows as an element factory, and what is picked at run time: the parser and decoder decodebin
# takes for the devices' H.264, and ALSA where autoaudiosink/src find no sound server.
known=$(gst-inspect-1.0 2>/dev/null | sed -n 's/^[^ :]*: *\([a-z0-9_-]*\): .*/\1/p' | sort -u)
named=$(grep -rhoE '"([^"\\]|\\.)*"' core net control media call video door ui app tools \
          --include='*.cpp' --include='*.h' | grep -oE '[a-z0-9_]+' | sort -u)
elements=$( (comm -12 <(echo "$known") <(echo "$named"); printf '%s\n' h264parse avdec_h264 alsasink alsasrc) |
           sort -u)

files=()
for element in $elements; do
  file=$(gst-inspect-1.0 "$element" 2>/dev/null | awk '$1 == "Filename" {print $2}')
  # Built-in ones (pipeline, bin) have no file of their own.
  [ -n "$file" ] && [ "$file" != "(null)" ] && files+=("$file")
done
plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
files+=("$plugins/platforms/libqxcb.so" "$plugins/imageformats/libqsvg.so"
        "$plugins/iconengines/libqsvgicon.so" "$(command -v curl)")

packages=()
for file in "${files[@]}"; do
  package=$(holder "$file")
  if [ -z "$package" ]; then
    echo "runtime-depends: no package holds $file" >&2
    exit 1
  fi
  packages+=("$package")
done
printf '%s\n' "${packages[@]}" | sort -u | paste -sd, | sed 's/,/, /g'
