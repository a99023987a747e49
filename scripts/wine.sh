# Sourced by ./run and the end-to-end suite: a Wine prefix and a display for the Windows build.

brantor_wine_env() {
    # $1: the prefix folder (created on first use, which takes Wine 10-20 s)
    export WINEPREFIX="$1"
    export WINEARCH=win64
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "creating Wine prefix $WINEPREFIX"
        mkdir -p "$WINEPREFIX"
        wineboot --init >/dev/null 2>&1 || true
        wineserver --wait || true
    fi
}

brantor_wine_binary() {
    if command -v wine >/dev/null 2>&1; then echo wine
    else echo /usr/lib/wine/wine64; fi
}

# Runs "$@" with a display: the current one, or a virtual one from Xvfb.
brantor_with_display() {
    if [ -n "${DISPLAY:-}" ]; then
        "$@"
    else
        xvfb-run -a -s "-screen 0 1024x768x24" "$@"
    fi
}
