#!/usr/bin/env bash
# Regenerates po/voxtrellian.pot, the list of every text the program shows
# or speaks, from the sources.
#   scripts/update-pot.sh          rewrite po/voxtrellian.pot
#   scripts/update-pot.sh --check  fail when the committed file is stale, or
#                                  when a text reaches the screen or the
#                                  speech without being marked
# Texts are marked where they are written: translate("..."), tr("..."),
# translatePlural("...", "...", n), and N_("...") for texts held in tables
# and variables.  Texts kept in English in every language use kept_("...").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
pot=po/voxtrellian.pot
log=$(mktemp)
fresh=$(mktemp)
trap 'rm -f "$log" "$fresh"' EXIT

sources() { find src -name '*.cpp' -o -name '*.h' | LC_ALL=C sort; }

# Locations name the file only, so moving a text within a file leaves the
# catalogue as it was.  The creation date is left out for the same reason.
extract() {
    # shellcheck disable=SC2046
    xgettext --from-code=UTF-8 --language=C++ --add-location=file \
        --package-name=Voxtrellian \
        --keyword= --keyword=translate --keyword=tr --keyword=N_ --keyword=translatePlural:1,2 \
        --flag=formatText:1:c-format --flag=translatePlural:1:c-format --flag=translatePlural:2:c-format \
        -o - $(sources) 2>"$log" |
        sed -e '1s/.*/# The texts Voxtrellian shows and speaks (scripts\/update-pot.sh writes this file)./' \
            -e '/^"POT-Creation-Date:/d' \
            -e 's/^"Content-Type: text\/plain; charset=CHARSET\\n"$/"Content-Type: text\/plain; charset=UTF-8\\n"/' \
            -e 's/^"Plural-Forms: nplurals=INTEGER; plural=EXPRESSION;\\n"$/"Plural-Forms: nplurals=2; plural=(n != 1);\\n"/'
}

# A literal handed straight to a call that shows or speaks it.  (Only plain
# literals: a text built by concatenation is caught when its parts are.)
unmarked() {
    # shellcheck disable=SC2046
    xgettext --from-code=UTF-8 --language=C++ --omit-header --add-location=file \
        --keyword= --keyword=announce --keyword=showMessage:1 --keyword=showMessage:3 \
        --keyword=setAccessibleName:2 --keyword=setAccessibleDescription:2 \
        --keyword=SetLabel --keyword=SetTitle --keyword=SetStatusText --keyword=SetHint \
        --keyword=wxStaticText:3 --keyword=wxButton:3 --keyword=wxCheckBox:3 --keyword=wxRadioButton:3 \
        --keyword=wxStaticBox:3 --keyword=wxDialog:3 --keyword=wxMessageBox:1 \
        --keyword=wxFileDialog:2 --keyword=wxDirDialog:2 --keyword=wxTextEntryDialog:2 \
        --keyword=AddPage:2 --keyword=Append:1 --keyword=Append:2 --keyword=AppendCheckItem:2 --keyword=AppendSubMenu:2 \
        -o - $(find src/app src/playback src/podcasts src/radio src/audio src/shell src/speech src/player \
                   -name '*.cpp' -o -name '*.h' | LC_ALL=C sort) 2>"$log" |
        msggrep --msgid -E -e '[[:alpha:]]' | msggrep --invert-match --msgid -e '^Voxtrellian$'
}

if [ "${1:-}" = "--check" ]; then
    status=0
    extract >"$fresh" || { cat "$log" >&2; exit 1; }
    if ! cmp -s "$fresh" "$pot"; then
        echo "$pot is stale: run scripts/update-pot.sh and commit the result." >&2
        diff -u "$pot" "$fresh" | head -40 >&2 || true
        status=1
    fi
    msgfmt --check-format --check-domain -o /dev/null "$pot" || status=1
    found=$(unmarked) || { cat "$log" >&2; exit 1; }
    if [ -n "$found" ]; then
        echo "Texts shown or spoken without translate() (or kept_() when they stay English):" >&2
        echo "$found" >&2
        status=1
    fi
    exit $status
fi

extract >"$fresh" || { cat "$log" >&2; exit 1; }
msgfmt --check-format --check-domain -o /dev/null "$fresh"
cp "$fresh" "$pot"
echo "Wrote $pot ($(grep -c '^msgid ' "$pot") texts)."
