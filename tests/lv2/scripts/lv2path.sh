# Sourced by the host scripts: lv2_path FOLDER BUNDLE prints an LV2 search path that
# holds the bundle under test and Debian's LV2 bundles (the specifications, the
# examples), each linked into FOLDER, but no other copy of the bundle under test (one
# installed in /usr/lib/lv2 or ~/.lv2 is never what a host loads).
lv2_path() {
  local dir="$1" bundle="$2" name
  name=$(basename "$bundle")
  mkdir -p "$dir/under-test" "$dir/system"
  ln -s "$bundle" "$dir/under-test/$name"
  for b in /usr/lib/lv2/*.lv2; do
    case "$(basename "$b")" in
      "$name" | korvane-tilt.lv2 | kv-probe.lv2) ;;
      *) ln -s "$b" "$dir/system/" ;;
    esac
  done
  printf '%s:%s' "$dir/under-test" "$dir/system"
}
