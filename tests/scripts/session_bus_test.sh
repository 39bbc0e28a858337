#!/usr/bin/env bash
# scripts/with-session-bus, with which scripts/demo starts the console: without a session bus
# the command gets a private one whose keyring stores and reads back a secret without asking;
# with a session bus it runs on that bus unchanged.
set -euo pipefail
wrapper=$1/scripts/with-session-bus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# What the command sees: its bus, whether the keyring answers, its data folder.
cat >"$work/probe" <<'PROBE'
#!/usr/bin/env bash
echo "bus=${DBUS_SESSION_BUS_ADDRESS:-}"
echo "data=${XDG_DATA_HOME:-}"
attribute=kestrin-session-bus-$$
if printf secret | timeout 20 secret-tool store --label=probe probe "$attribute" 2>/dev/null \
  && [ "$(timeout 20 secret-tool lookup probe "$attribute" 2>/dev/null)" = secret ]; then
  echo "keyring=unlocked"
fi
PROBE
chmod +x "$work/probe"

mkdir -p "$work/runtime" "$work/data"
chmod 700 "$work/runtime"
seen=$(env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data" \
  "$wrapper" "$work/probe")
grep -q '^bus=unix:' <<<"$seen" || fail "no private session bus: $seen"
grep -q '^keyring=unlocked$' <<<"$seen" || fail "the private keyring did not store a secret: $seen"
grep -qx "data=$work/data" <<<"$seen" || fail "the data folder changed: $seen"
[ ! -e "$work/data/keyrings" ] || fail "the keyring was written into the user's data folder"

if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  seen=$("$wrapper" "$work/probe")
  grep -qx "bus=$DBUS_SESSION_BUS_ADDRESS" <<<"$seen" || fail "the running session was not used: $seen"
fi
echo "ok"
