# Checks shared by the install and the package tests. Source it; set HOST_TESTS,
# SOURCE_DIR and LV2_URI first. Every check reports with fail(), which exits.

fail() { echo "FAIL: $*" >&2; exit 1; }

# The files every install holds, relative to the prefix.
expected_files=(
    bin/quorvane
    bin/quorvane-render
    lib/vst3/Quorvane.vst3/Contents/x86_64-linux/Quorvane.so
    lib/lv2/Quorvane.lv2/manifest.ttl
    lib/lv2/Quorvane.lv2/dsp.ttl
    lib/lv2/Quorvane.lv2/ui.ttl
    lib/lv2/Quorvane.lv2/libQuorvane.so
    lib/lv2/Quorvane.lv2/libQuorvane_ui.so
    share/applications/quorvane.desktop
    share/metainfo/com.vellmora_audio.quorvane.metainfo.xml
    share/man/man1/quorvane.1.gz
    share/man/man1/quorvane-render.1.gz
    share/doc/quorvane/manual.md
    share/doc/quorvane/editor.png
    share/doc/quorvane/demo-plot.png
    share/doc/quorvane/LICENSE
)
for size in 16 24 32 48 64 128 256 512; do
    expected_files+=("share/icons/hicolor/${size}x${size}/apps/quorvane.png")
done
# The factory presets: LV2 ones inside the bundle, and every .vstpreset the build wrote.
expected_files+=(lib/lv2/Quorvane.lv2/presets.ttl)
preset_count=0
for preset in "${build_dir:?set build_dir before sourcing}"/presets/vst3/*.vstpreset; do
    [ -f "$preset" ] || fail "the build wrote no .vstpreset files in $build_dir/presets/vst3"
    expected_files+=("share/vst3/presets/Vellmora Audio/Quorvane/$(basename "$preset")")
    preset_count=$((preset_count + 1))
done
[ "$preset_count" -ge 8 ] || fail "only $preset_count .vstpreset files in $build_dir/presets/vst3"

# elf_files TREE: the programs and modules under it (one run of file for all files).
elf_files() { find "$1" -type f -exec file -N -F '|' {} + | sed -n 's/| ELF .*//p' | sort; }

# check_tree PREFIX: files, modes, nothing pointing back into the source or build folder.
check_tree() {
    local prefix="$1" file
    for file in "${expected_files[@]}"; do
        [ -f "$prefix/$file" ] || fail "$prefix/$file is missing"
    done
    grep -qF "presets.ttl" "$prefix/lib/lv2/Quorvane.lv2/manifest.ttl" \
        || fail "the installed LV2 manifest does not list the factory presets"

    # Programs 755, everything else 644 (modules included: nothing executes them), folders 755.
    local wrong
    wrong="$(find "$prefix" -type f ! -path "$prefix/bin/*" ! -perm 644)"
    [ -z "$wrong" ] || fail "files not mode 644: $wrong"
    wrong="$(find "$prefix/bin" -type f ! -perm 755)"
    [ -z "$wrong" ] || fail "programs not mode 755: $wrong"
    wrong="$(find "$prefix" -type d ! -perm 755)"
    [ -z "$wrong" ] || fail "folders not mode 755: $wrong"
    [ -z "$(find "$prefix" -type l)" ] || fail "symbolic links in the tree: $(find "$prefix" -type l)"

    # No path into the source tree (the build folder is inside it), in any file.
    local leaks
    leaks="$(grep -rlF -- "$SOURCE_DIR" "$prefix" || true)"
    [ -z "$leaks" ] || fail "files that name $SOURCE_DIR: $leaks"

    # No run-time search path at all: the programs and modules use system libraries only.
    while IFS= read -r file; do
        if readelf -d "$file" | grep -qE '\((RPATH|RUNPATH)\)'; then
            fail "$file carries an RPATH/RUNPATH: $(readelf -d "$file" | grep -E 'RPATH|RUNPATH')"
        fi
        ldd -r "$file" 2>&1 | grep -E "not found|undefined symbol" && fail "$file has unresolved libraries or symbols"
    done < <(elf_files "$prefix")

    # The installed manual reads right where it is: every file it links is beside it.
    local manual="$prefix/share/doc/quorvane/manual.md" link
    for link in $(grep -oE '\]\([^)#:]+\)' "$manual" | sed 's/^](//; s/)$//' | sort -u); do
        [ -f "$(dirname "$manual")/$link" ] || fail "the installed manual links $link, which is not installed beside it"
    done

    desktop-file-validate "$prefix/share/applications/quorvane.desktop" || fail "desktop-file-validate refused the entry"
    appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/com.vellmora_audio.quorvane.metainfo.xml" >/dev/null \
        || fail "appstreamcli refused the metainfo: $(appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/com.vellmora_audio.quorvane.metainfo.xml")"

    # The man page documents every option that --help names.
    local help page option
    help="$("$prefix/bin/quorvane-render" --help)" || fail "the installed quorvane-render --help failed"
    page="$(zcat "$prefix/share/man/man1/quorvane-render.1.gz" | sed 's/\\-/-/g')"
    for option in $(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
        grep -qF -- "$option" <<<"$page" || fail "the man page lacks $option, which --help shows"
    done
    grep -qF "$("$prefix/bin/quorvane-render" --version | head -1 | grep -oE '[0-9]+\.[0-9]+\.[0-9]+')" <<<"$page" \
        || fail "the man page does not carry the program's version"
    local section example
    for section in SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES; do
        grep -qxF ".SH $section" <<<"$page" || fail "the renderer's man page has no $section section"
    done
    # Each example of --help is among the page's examples, word for word.
    while IFS= read -r example; do
        grep -qxF -- "$example" <<<"$page" || fail "the man page lacks the --help example: $example"
    done < <(sed -n '/^Examples\{0,1\}:$/,/^$/p' <<<"$help" | grep -E '^ +quorvane-render' | sed 's/^ *//')
    for section in SYNOPSIS DESCRIPTION OPTIONS FILES "EXIT STATUS"; do
        zcat "$prefix/share/man/man1/quorvane.1.gz" | grep -qxF ".SH $section" || fail "quorvane(1) has no $section section"
    done
    echo "tree under $prefix: ${#expected_files[@]} expected files, modes, no build paths, no RPATH, manual's links, desktop entry, metainfo, man page"
}

# check_bundles PREFIX: hosts load the bundles from there and they process as the processor does.
check_bundles() {
    local prefix="$1"
    QUORVANE_VST3_BUNDLE="$prefix/lib/vst3/Quorvane.vst3" QUORVANE_LV2_BUNDLE="$prefix/lib/lv2/Quorvane.lv2" \
        "$HOST_TESTS" --gtest_filter='Vst3Host.*:Lv2Host.*' --gtest_brief=1 \
        || fail "the host tests failed on the bundles under $prefix"
    bash "$SOURCE_DIR/tests/host/lv2_bundle_check.sh" "$prefix/lib/lv2" "$LV2_URI" \
        || fail "lilv's tools do not find the LV2 plug-in under $prefix/lib/lv2"
    bash "$SOURCE_DIR/tests/host/lv2_validate.sh" "$prefix/lib/lv2/Quorvane.lv2" \
        || fail "the installed LV2 bundle's Turtle is not valid"
    echo "bundles under $prefix: loaded and processed by the VST3 and LV2 hosts"
}
