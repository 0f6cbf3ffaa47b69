-- Headless Ardour session driver for the Corvane instrument (LV2 or VST3), for Ardour 7, 8
-- and 9 alike (Debian 12, 13 and unstable).
--
-- usage: ardourN-lua corvane_session.lua MODE FORMAT SESSION_DIR NOTES_FILE
--   MODE    build      create the session: instrument track, metronome off, a MIDI region with
--                      the notes of NOTES_FILE, session range over them; save
--           setparams  load; set Tempo 150, Drive 0.3, Output -21 dB, Lesson 5 through Ardour's
--                      plug-in controls; save
--           show       load (a fresh process: this is the reload), print what Ardour shows, save
--                      snapshot "reloaded" (the plug-in's own state after the reload)
--           out9       load; set Output back to -9 dB; save as snapshot "out9"
--           automate   load; Output automation -9 dB (t=0) to -33 dB (end), state Play; save as
--                      snapshot "automated"
--   FORMAT  lv2 | vst3
-- The audio is rendered afterwards by ardourN-export (see check-ardour.sh): Lua's
-- Session:simple_export() corrupts the heap now and then in Ardour 7.3.
--
-- Output lines: "PARAM <stage> <label> raw=<control value> plain=<value in the plug-in's units> ..."
--               "RESULT <key> <values>", "FAIL <reason>" (exit 1), "DONE <mode> <format>";
--               on stderr "MARK <name>" where the session's modified state is read: setparams
--               after its edits have settled, show after the reload has (check-ardour.sh
--               preloads session_dirty_probe.c there, whose lines fall in order around it).

local mode, format, sdir, notes_file = arg[1], arg[2], arg[3], arg[4]
if not (mode and format and sdir and notes_file) then
	print ("FAIL usage: ardourN-lua corvane_session.lua MODE FORMAT SESSION_DIR NOTES_FILE")
	os.exit (1)
end

local LV2_URI   = "https://dravenholt.audio/plugins/corvane-corvane"
local VST3_NAME = "Corvane! Corvane!"
local RATE      = 48000
local SNAME     = "corvane"

local function fail (msg)
	print ("FAIL " .. msg)
	io.stdout:flush ()
	os.exit (1)
end

-- The plug-in's parameters (label as Ardour shows it) and their plain ranges.
-- Ardour shows LV2 patch parameters in plain units (PluginPropertyAutomation, type 8) and VST3
-- parameters normalised to 0..1 (PluginAutomation, type 7; JUCE's VST3 ranges are linear).
local PARAMS = {
	{ label = "Lesson",           min = 0,   max = 15 },
	{ label = "Tempo",            min = 40,  max = 240 },
	{ label = "Loop",             min = 0,   max = 1 },
	{ label = "Metronome",        min = 0,   max = 1 },
	{ label = "Guitar reference", min = 0,   max = 1 },
	{ label = "Drive",            min = 0,   max = 1 },
	{ label = "Output dB",        min = -48, max = 0 },
}
local RANGE = {}
for _, p in ipairs (PARAMS) do RANGE[p.label] = p end

local function to_raw (label, plain)
	local r = RANGE[label]
	if format == "vst3" then return (plain - r.min) / (r.max - r.min) end
	return plain
end

local function to_plain (label, raw)
	local r = RANGE[label]
	if format == "vst3" then return r.min + raw * (r.max - r.min) end
	return raw
end

local function read_notes ()
	local notes = {}
	for line in io.lines (notes_file) do
		line = line:gsub ("#.*", "")
		if line:match ("%S") then
			local b, l, n = line:match ("^%s*([%d%.]+)%s+([%d%.]+)%s+(%d+)")
			if not b then fail ("bad notes line: " .. line) end
			notes[#notes + 1] = { beat = tonumber (b), len = tonumber (l), note = tonumber (n) }
		end
	end
	if #notes == 0 then fail ("no notes in " .. notes_file) end
	return notes
end

local function sleep_s (sec) ARDOUR.LuaAPI.usleep (math.floor (sec * 1e6)) end

-- Let process cycles run (the Dummy backend runs in real time), so that messages queued for
-- the plug-in (LV2 patch:Set) are delivered and messages from it are read.
local function settle (sec) sleep_s (sec or 0.3) end

-- A point in time among the lines the session probe writes: both go to stderr unbuffered.
local function mark (name)
	io.stdout:flush ()
	io.stderr:write ("MARK " .. name .. "\n")
	io.stderr:flush ()
end

-- Lua must hold no Ardour object (track, region, control: shared_ptrs) when the session is
-- deleted, or they are destroyed after it (use after free, "double free or corruption").
local function close ()
	collectgarbage ()
	collectgarbage ()
	close_session ()
end

local function instrument_track (s)
	local r = s:route_by_name ("Corvane")
	if r:isnil () then fail ("no track named Corvane") end
	return r:to_track ()
end

local function controls (s)
	local p = instrument_track (s):nth_plugin (0)
	if p:isnil () then fail ("the instrument track has no plug-in") end
	local a = p:to_automatable ()
	local map = {}
	for prm in a:all_automatable_params ():iter () do
		local c = a:automation_control (prm, false)
		if not c:isnil () then map[c:desc ().label] = { ctrl = c, param = prm } end
	end
	for _, p in ipairs (PARAMS) do
		if not map[p.label] then
			local have = {}
			for k, _ in pairs (map) do have[#have + 1] = k end
			fail ("no control labelled '" .. p.label .. "' (have: " .. table.concat (have, ", ") .. ")")
		end
	end
	return map
end

local function dump_params (s, stage)
	local map = controls (s)
	for _, p in ipairs (PARAMS) do
		local e = map[p.label]
		local d = e.ctrl:desc ()
		local raw = e.ctrl:get_value ()
		print (string.format ("PARAM %s %s raw=%.6g plain=%.6g lower=%.6g upper=%.6g normal=%.6g toggled=%s integer=%s enum=%s fmt='%s' type=%d",
			stage, p.label:gsub (" ", "_"), raw, to_plain (p.label, raw), d.lower, d.upper, d.normal,
			tostring (d.toggled), tostring (d.integer_step), tostring (d.enumeration), d.print_fmt, e.param:type ()))
	end
end

local function set_param (s, label, plain)
	controls (s)[label].ctrl:set_value (to_raw (label, plain), PBD.GroupControlDisposition.NoGroup)
end

local function plugin_info ()
	local pi
	if format == "lv2" then
		pi = ARDOUR.LuaAPI.new_plugin_info (LV2_URI, ARDOUR.PluginType.LV2)
	elseif format == "vst3" then
		-- found through Ardour's VST3 cache only: run ardour-vst3-scanner on the bundle first
		pi = ARDOUR.LuaAPI.new_plugin_info (VST3_NAME, ARDOUR.PluginType.VST3)
	else
		fail ("unknown format " .. format)
	end
	if pi:isnil () then fail ("plug-in not found for " .. format) end
	-- which file Ardour will load (check-ardour.sh compares it with the bundle under test)
	print ("PLUGIN " .. format .. " path=" .. pi.path)
	return pi
end

local function beats_to_sample (beats)
	return Temporal.TempoMap.read ():sample_at (Temporal.timepos_t.from_ticks (math.floor (beats * 1920 + 0.5)))
end

local function last_beat (notes)
	local last = 0
	for _, n in ipairs (notes) do last = math.max (last, n.beat + n.len) end
	return last
end

-- Rendered length: one beat after the last note ends.
local function render_length (notes) return beats_to_sample (last_beat (notes) + 1) end

-- The route group new_midi_track puts its tracks in: none. Ardour 7 and 8 take nil for it;
-- Ardour 9 dereferences it (a nil crashes) and takes an empty group, which only it can make.
local function no_route_group ()
	local ok, group = pcall (function () return ARDOUR.RouteGroup () end)
	if ok then return group end
	return nil
end

-- The Lua API makes no MIDI source or region of its own; a record pass does. Record a short
-- pass from a generator track (Lua DSP "CT MIDI Pulse", in XDG_CONFIG_HOME/ardourN/scripts)
-- into the instrument track, for the region that put_notes then fills and sizes.
local function record_region (s, inst)
	local midi1 = ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1)
	local gen
	for t in s:new_midi_track (midi1, midi1, false, ARDOUR.PluginInfo (), nil, no_route_group (), 1, "Gen",
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false):iter () do gen = t end
	if not gen then fail ("could not create the generator track") end
	local proc = ARDOUR.LuaAPI.new_luaproc (s, "CT MIDI Pulse")
	if proc:isnil () then fail ("Lua DSP 'CT MIDI Pulse' not found (XDG_CONFIG_HOME/ardourN/scripts)") end
	gen:add_processor_by_index (proc, 0, nil, true)

	inst:input ():disconnect_all (nil)
	gen:output ():disconnect_all (nil)
	local gout, iin = gen:output ():midi (0), inst:input ():midi (0)
	if gout:connect (iin:name ()) ~= 0 then fail ("connect " .. gout:name () .. " -> " .. iin:name ()) end

	s:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
	settle (0.2)
	inst:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
	s:maybe_enable_record (false)
	s:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	-- record at least 0.5 s, waiting at most 20 s, however slow the machine is
	local waited = 0
	while (not s:actively_recording () or s:transport_sample () < RATE / 2) and waited < 20 do
		sleep_s (0.05)
		waited = waited + 0.05
	end
	print (string.format ("RESULT record_pass %d samples after %.2f s", s:transport_sample (), waited))
	s:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	waited = 0
	while not s:transport_stopped () and waited < 20 do
		sleep_s (0.05)
		waited = waited + 0.05
	end
	settle (0.2)
	s:disable_record (false, false)
	inst:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
	gout:disconnect_all ()
	gen:remove_processor (proc, nil, true)
	gen:set_active (false, nil)

	local region, count = nil, 0
	for r in inst:playlist ():region_list ():iter () do
		count = count + 1
		region = region or r
	end
	if not region then fail ("the record pass made no region") end
	print (string.format ("RESULT recorded_regions %d", count))
	return region
end

-- Replace the recorded notes by ours, in a region from 0 to one beat after the last note.
-- The region is given its place and length with trim_to, as Ardour's editor trims one:
-- Ardour 8 and 9 keep a recorded region's length through set_length, and a note beyond a
-- region's end never sounds. The length is checked, since anything else plays less.
local function put_notes (s, region, notes)
	local mr = region:to_midiregion ()
	if mr:isnil () then fail ("the recorded region is not a MIDI region") end
	local length = render_length (notes)
	region:trim_to (Temporal.timepos_t (0), Temporal.timecnt_t (length))
	if region:position ():samples () ~= 0 or region:length ():samples () ~= length then
		fail (string.format ("the region is at %d, %d samples long; wanted at 0, %d long",
			region:position ():samples (), region:length ():samples (), length))
	end
	local mm = mr:model ()
	local cmd = mm:new_note_diff_command ("Corvane notes")
	for old in ARDOUR.LuaAPI.note_list (mm):iter () do cmd:remove (old) end
	for _, n in ipairs (notes) do
		cmd:add (ARDOUR.LuaAPI.new_noteptr (1, Temporal.Beats.from_double (n.beat), Temporal.Beats.from_double (n.len), n.note, 100))
	end
	mm:apply_command (s, cmd)
	local count, first = 0, nil
	for n in ARDOUR.LuaAPI.note_list (mm):iter () do count = count + 1 end
	if count ~= #notes then fail (string.format ("region holds %d notes, wanted %d", count, #notes)) end
	print (string.format ("RESULT notes_in_region %d region_position %d region_length %d",
		count, region:position ():samples (), region:length ():samples ()))
end

local function set_session_range (s, nsamples)
	local loc = s:locations ():session_range_location ()
	if not loc then fail ("the session has no session range") end
	loc:set_length (Temporal.timepos_t (0), Temporal.timepos_t (nsamples))
	print (string.format ("RESULT session_range %d %d", s:current_start_sample (), s:current_end_sample ()))
end

local function load ()
	local s = load_session (sdir, SNAME)
	if not s then fail ("load_session " .. sdir) end
	return s
end

------------------------------------------------------------------------------
local notes = read_notes ()

if mode == "build" then
	local s = create_session (sdir, SNAME, RATE)
	if not s then fail ("create_session " .. sdir) end
	-- strict I/O must be off: with it, Ardour 7.3 (headless) now and then registers the track's
	-- output ports twice ("Port already exists") and aborts
	local inst
	for t in s:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1), ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
		false, plugin_info (), nil, no_route_group (), 1, "Corvane", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):iter () do
		inst = t
	end
	if not inst then fail ("could not create the instrument track") end
	print (string.format ("RESULT session_bpm %.3f", Temporal.TempoMap.read ():tempo_at (Temporal.timepos_t (0)):note_types_per_minute ()))
	dump_params (s, "fresh")
	settle (0.5)
	dump_params (s, "fresh_after_cycles")
	set_param (s, "Metronome", 0)      -- only the guitar model must sound
	put_notes (s, record_region (s, inst), notes)
	set_session_range (s, render_length (notes))
	settle (0.3)
	dump_params (s, "after_roll")
	s:save_state ("", false, false, false, false, false)
	inst = nil
	close ()
elseif mode == "setparams" then
	local s = load ()
	dump_params (s, "loaded")
	set_param (s, "Tempo", 150)
	set_param (s, "Drive", 0.3)
	set_param (s, "Output dB", -21)
	set_param (s, "Lesson", 5)
	settle (0.5)
	dump_params (s, "set")
	mark ("edits_settled")
	s:save_state ("", false, false, false, false, false)
	close ()
elseif mode == "show" then
	local s = load ()
	dump_params (s, "reloaded")
	settle (0.5)
	dump_params (s, "reloaded_after_cycles")
	-- nothing was changed since the load: the session must not be modified
	mark ("reload_settled")
	-- a snapshot of what the plug-in itself holds after the reload (read by juce_state.py)
	s:save_state ("reloaded", false, false, false, false, false)
	close ()
elseif mode == "out9" then
	local s = load ()
	set_param (s, "Output dB", -9)
	settle (0.3)
	dump_params (s, "out9")
	s:save_state ("out9", false, false, false, false, false)
	close ()
elseif mode == "automate" then
	local s = load ()
	local out = controls (s)["Output dB"].ctrl
	local len = s:current_end_sample ()
	local al = out:alist ()
	al:clear_list ()
	al:add (Temporal.timepos_t (0), to_raw ("Output dB", -9), false, false)
	al:add (Temporal.timepos_t (len), to_raw ("Output dB", -33), false, false)
	out:set_automation_state (ARDOUR.AutoState.Play)
	print (string.format ("RESULT automation points=%d from 0 to %d: -9 dB to -33 dB (raw %.4f to %.4f) state=%d",
		al:size (), len, to_raw ("Output dB", -9), to_raw ("Output dB", -33), out:automation_state ()))
	s:save_state ("automated", false, false, false, false, false)
	out, al = nil, nil
	close ()
else
	fail ("unknown mode " .. mode)
end
print ("DONE " .. mode .. " " .. format)
