#!/bin/sh
# What a host sees of the bundle: exactly one exported symbol, clap_entry, and no
# run-time dependency beyond libcairo, libX11, libm and libc (with libc's own dynamic
# loader, which every process has mapped already).
set -eu
clap="$1"
status=0

exports=$(nm -D --defined-only "$clap" | awk '{print $NF}' | sort)
if [ "$exports" != "clap_entry" ]; then
  echo "exported symbols other than clap_entry:"; echo "$exports"; status=1
fi

needed=$(readelf -d "$clap" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for lib in $needed; do
  case "$lib" in
    libcairo.so.2|libX11.so.6|libm.so.6|libc.so.6|ld-linux-x86-64.so.2) ;;
    *) echo "unexpected run-time dependency: $lib"; status=1 ;;
  esac
done

if readelf -d "$clap" | grep -q 'RPATH\|RUNPATH'; then
  echo "the bundle carries a search path"; status=1
fi
[ $status -eq 0 ] && echo "exports: $exports; needs: $(echo $needed)"
exit $status
