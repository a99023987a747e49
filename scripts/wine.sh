# Sourced by ./run and the end-to-end suite: a Wine prefix and a display for the Windows build.

brantor_wine_env() {
    # $1: the prefix folder (created on first use, which takes Wine 10-20 s)
    export WINEPREFIX="$1"
    export WINEARCH=win64
    export WINEDEBUG=-all
    # Without winedbg an unhandled exception ends the program instead of hanging the run.
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
    # Without it every 32-bit process under qemu-user spends about a minute in Wine's start-up memory
    # reservation; smaller values fail. 64-bit processes never read it.
    export QEMU_RESERVED_VA=0x81000000
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "creating Wine prefix $WINEPREFIX"
        mkdir -p "$WINEPREFIX"
        "$(brantor_wine_binary)" wineboot --init >/dev/null 2>&1 || true
        wineserver --wait || true
    fi
}

# The 64-bit loader itself: once wine32 is installed, Debian's wine and wineboot wrappers start the
# 32-bit loader even for 64-bit programs, which is slow under emulation and fails without it.
brantor_wine_binary() {
    echo /usr/lib/wine/wine64
}

# Runs "$@" with a display: the current one, or a virtual one from Xvfb.
brantor_with_display() {
    if [ -n "${DISPLAY:-}" ]; then
        "$@"
    else
        xvfb-run -a -s "-screen 0 1024x768x24" "$@"
    fi
}
