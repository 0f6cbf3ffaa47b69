# Source with: . ardour_env.sh WORKDIR
# Sets up a private Ardour configuration/cache/home under WORKDIR and the plug-in search paths,
# for Ardour $CORVANE_ARDOUR (7, 8 or 9: its folders carry the major version).
_W=${1:?workdir}
_A=ardour${CORVANE_ARDOUR:?the Ardour major version}
_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
: "${CORVANE_LV2_DIR:?the folder that holds the LV2 bundle}"
: "${CORVANE_VST3_BUNDLE:?the VST3 bundle}"
export HOME=$_W/home XDG_CONFIG_HOME=$_W/config XDG_CACHE_HOME=$_W/cache
mkdir -p "$HOME/.vst3" "$XDG_CONFIG_HOME/$_A/export" "$XDG_CONFIG_HOME/$_A/scripts" "$XDG_CACHE_HOME"
cp "$_HERE/midi_pulse.lua" "$XDG_CONFIG_HOME/$_A/scripts/"
# The VST3 must sit in a searched folder. An installed one (CORVANE_VST3_IN_PLACE=1) is in one
# already and is scanned there; a build's goes to ~/.vst3 of the private HOME, copied with its
# times kept (cp -a): Ardour's scanner cache is keyed by the bundle path and goes stale when
# the module's mtime changes. Then it is scanned (ardourN-lua itself only reads the cache).
if [ "${CORVANE_VST3_IN_PLACE:-0}" = 1 ]; then
  _V3=$CORVANE_VST3_BUNDLE
else
  _V3="$HOME/.vst3/$(basename "$CORVANE_VST3_BUNDLE")"
  rm -rf "$_V3"
  cp -a "$CORVANE_VST3_BUNDLE" "$HOME/.vst3/"
fi
LD_LIBRARY_PATH=/usr/lib/$_A /usr/lib/$_A/ardour-vst3-scanner -q -f "$_V3" \
  || echo "ardour_env.sh: ardour-vst3-scanner failed on $_V3" >&2
# LV2: the bundle folder plus the system LV2 ontology bundles (units.lv2 etc., from lv2-dev: lilv
# needs units.lv2 for units:render, which is where Ardour gets "%f BPM" and "%f dB").
export LV2_PATH=$CORVANE_LV2_DIR:/usr/lib/lv2
