#!/usr/bin/env bash
# Writes the archive's README.txt from its template at packaging time: the Debian
# packages that the shipped programs and modules need, read from each binary's NEEDED
# entries and looked up with dpkg -S, so the list follows the binaries, and the packages
# given as RUNTIME_PACKAGES (what the app opens at run time, which no binary names).
#
# usage: archive-readme.sh TEMPLATE TREE OUTPUT "RUNTIME_PACKAGES"
set -euo pipefail
template="$1" tree="$2" output="$3" runtime_packages="${4:-}"

fail() { echo "archive-readme: $*" >&2; exit 1; }
for tool in readelf ldconfig dpkg file; do
    command -v "$tool" >/dev/null || fail "$tool not found"
done

libraries="$(ldconfig -p)"

source "$(dirname "$0")/library-owners.sh"

binaries=()
paths=()
while IFS= read -r elf; do
    binaries+=("${elf#"$tree"/}")
    for soname in $(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        path="$(awk -v s="$soname" '$1 == s && /x86-64/ { print $NF; exit }' <<<"$libraries")"
        [ -n "$path" ] || fail "$soname (needed by ${elf#"$tree"/}) is not on this system"
        paths+=("$path")
    done
done < <(find "$tree" -type f -exec file -N -F '|' {} + | sed -n 's/| ELF .*//p' | sort)
[ ${#binaries[@]} -gt 0 ] || fail "no programs or modules under $tree"
mapfile -t paths < <(printf '%s\n' "${paths[@]}" | sort -u)
find_owners "${paths[@]}"
packages=()
for path in "${paths[@]}"; do
    packages+=("${owner[$path]}")
done
for package in $runtime_packages; do
    packages+=("$package")
done

# "  apt install a b c" wrapped at 78 columns, continued with backslashes.
apt_line="$(printf '%s\n' "${packages[@]}" | sort -u | awk '
    BEGIN { line = "  apt install" }
    { if (length(line) + 1 + length($0) > 76) { print line " \\"; line = "     " } line = line " " $0 }
    END { print line }')"
ldd_line="$(printf '  ldd'; printf ' %s \\\n     ' "${binaries[@]}"; printf ' | grep "not found"')"

while IFS= read -r line; do
    case "$line" in
        %LIBRARY_PACKAGES%) printf '%s\n' "$apt_line" ;;
        %LDD_CHECK%) printf '%s\n' "$ldd_line" ;;
        *) printf '%s\n' "$line" ;;
    esac
done <"$template" >"$output.part"
mv "$output.part" "$output"
