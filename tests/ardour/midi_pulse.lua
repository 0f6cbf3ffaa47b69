ardour {
	["type"]    = "dsp",
	name        = "CT MIDI Pulse",
	category    = "Utility",
	license     = "MIT",
	author      = "Corvane test",
	description = [[Emits a short middle-C note every 100 ms on MIDI channel 1, so that a record pass into a MIDI track always produces a region.]]
}

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

local rate = 48000
local elapsed = 0

function dsp_init (r)
	rate = r
	elapsed = 0
end

function dsp_run (_, _, n_samples)
	assert (type (midiout) == "table")
	local period = math.floor (rate / 10)
	local cnt = 1
	for i = 0, n_samples - 1 do
		local pos = (elapsed + i) % period
		if pos == 0 then
			midiout[cnt] = { time = i + 1, data = { 0x90, 60, 100 } }
			cnt = cnt + 1
		elseif pos == math.floor (period / 2) then
			midiout[cnt] = { time = i + 1, data = { 0x80, 60, 0 } }
			cnt = cnt + 1
		end
	end
	elapsed = elapsed + n_samples
end
