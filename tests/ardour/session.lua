-- Session steps of the Ardour round trip, run by Ardour's headless Lua host (ardour7-lua):
--
--   ardour7-lua session.lua STEP key=value...
--
--   create   dir name track rate channels [io=strict|flexible]
--       new session at `rate` with the audio track `track` of `channels` inputs (1 or 2), its two
--       outputs wired one to one to the master bus (which is what gets exported) and its inputs
--       left unconnected; `io` sets the track's Strict I/O as the Add Track dialog's checkbox does
--       (it opens ticked)
--   insert   dir name track rate format plugin module frames wet dry predelay defaults=yes|no
--            export_dir export_name preset
--       load the session, check the wiring and that `track` holds just the `frames`-long
--       imported signal at the session start, put the plug-in `plugin` of `format` (VST3: its
--       class ID; LV2: its URI) first on the track, check that Ardour's controls read the
--       plug-in's defaults (unless defaults=no), check that Ardour loaded it from `module`
--       (the shared object in the bundle under test) and runs it as one stereo instance (2 in,
--       2 out by nature, one copy, whatever the track's width), set wet, dry and pre-delay
--       (normalised, 0..1 over each parameter's range), export frames 0 to `frames` and save;
--       with `pins` (e.g. "1,- 1,-") the plug-in's input and output pins must be fed and feed
--       those track streams
--   place    dir name track rate format plugin module frames wet dry predelay [touch=LABEL]
--       insert without the export: the session saved for Ardour's window to open; with `touch`,
--       the automation of the parameter named LABEL is left in Touch, as its lane's mode menu
--       sets it, ready for a pass that records what the plug-in's window does
--   verify   (the same keys) script readback=yes|no
--       load the saved session, check that the rewiring script `script` changes nothing, that
--       the plug-in came back from `module` (with those values read through Ardour's controls,
--       unless readback=no: see FORMATS in run-ardour-test.sh), and export again
--   repin    (the same keys) script
--       on a stereo session saved while Ardour ran the plug-in as one mono copy per channel: the
--       rewiring script must rewire its insert; then as verify, and save
--
-- The step's verdict is the last line it prints, flushed at once because Ardour 7.3 sometimes
-- crashes while tearing a session down:
--   "step-ok STEP"           everything above held
--   "step-failed: REASON"    a check failed; the host then exits with status 1
-- No verdict at all means Ardour itself crashed or stalled first.

local step = arg[1]
local opt = {}
for i = 2, #arg do
	local key, value = arg[i]:match("^([%w_]+)=(.*)$")
	if key then opt[key] = value end
end

local function say(line)
	print(line)
	io.stdout:flush()
end

local function fail(message)
	say("step-failed: " .. tostring(step) .. ": " .. message)
	error(message, 0)
end

local function need(key)
	if opt[key] == nil or opt[key] == "" then fail("missing " .. key .. "=") end
	return opt[key]
end

local function need_number(key)
	local value = tonumber(need(key))
	if value == nil then fail(key .. " is not a number") end
	return value
end

local dir, name, track_name, rate = need("dir"), need("name"), need("track"), need_number("rate")
local channels = need_number("channels")

-- Normalised values pass through the host as floats; float rounding is all that may differ.
local TOLERANCE = 1e-6

-- Each with its default, normalised.
local PARAMETERS = { { label = "Wet", key = "wet", default = 0.5 }, { label = "Dry", key = "dry", default = 0.5 },
                     { label = "PreDelay (ms)", key = "predelay", default = 0 } }

-- What Ardour calls each format's plug-ins; the parameters of both are plug-in parameters to
-- Ardour, a VST3's normalised 0..1, an LV2's control ports in the plug-in's own units and range.
local FORMATS = {
	VST3 = { type = ARDOUR.PluginType.VST3 },
	LV2 = { type = ARDOUR.PluginType.LV2 },
}

local PERIOD = 8192

local function start_engine()
	-- The dummy backend needs no audio device; release builds hide it unless asked.
	ARDOUR.config():set_hide_dummy_backend(false)
	local backend = AudioEngine:set_backend("None (Dummy)", "", "")
	if backend:isnil() then fail("Ardour's dummy backend is not available") end
	AudioEngine:set_sample_rate(rate)
	-- With engine periods of 2048 samples or fewer this Ardour corrupts its heap around exports
	-- (aborting in free() while finishing the file or releasing the exporter, in about a quarter
	-- of the runs, plug-in or not); at 8192 none of over a hundred exports did (nor at 4096).
	if AudioEngine:set_buffer_size(PERIOD) ~= 0 then fail("the dummy backend refused " .. PERIOD .. "-sample periods") end
	if AudioEngine:start(false) ~= 0 or not AudioEngine:running() then
		fail("the audio engine did not start: " .. AudioEngine:get_last_backend_error())
	end
end

local function check_rate(session)
	if session:nominal_sample_rate() ~= rate then
		fail(string.format("session runs at %d Hz, not %d", session:nominal_sample_rate(), rate))
	end
end

local function find_track(session)
	local route = session:route_by_name(track_name)
	if route:isnil() or route:to_track():isnil() then fail("no track named " .. track_name) end
	return route:to_track()
end

-- Each track output feeds the same master input and nothing else: exports are taken from the
-- master bus.
local function check_routing(session, track)
	local master = session:master_out()
	if master:isnil() or master:n_inputs():n_audio() ~= 2 then fail("the session has no stereo master bus") end
	for c = 0, 1 do
		local out = track:output():audio(c)
		for m = 0, 1 do
			local into = master:input():audio(m):name()
			if out:connected_to(into) ~= (c == m) then
				fail(string.format("track output %d is %sconnected to master input %d",
					c + 1, c == m and "not " or "", m + 1))
			end
		end
	end
end

local function check_signal(track, frames)
	local playlist = track:playlist()
	if playlist:n_regions() ~= 1 then
		fail(string.format("the track holds %d regions, not the imported one", playlist:n_regions()))
	end
	local region
	for r in playlist:region_list():iter() do region = r:to_audioregion() end
	local length, position = region:length():samples(), region:position():samples()
	if length ~= frames or position ~= 0 or region:n_channels() ~= channels then
		fail(string.format("the imported region is %d channels x %d frames at %d, not %d x %d at 0",
			region:n_channels(), length, position, channels, frames))
	end
end

local function plugin_format()
	local format = FORMATS[need("format")]
	if format == nil then fail("format must be VST3 or LV2") end
	return format
end

-- Ardour's control of each parameter (the one its generic editor and automation move), by the
-- name the plug-in gives it.
local function parameter_controls(proc)
	local controls = {}
	local automatable = proc:to_automatable()
	for parameter in automatable:all_automatable_params():iter() do
		if parameter:type() == ARDOUR.AutomationType.PluginAutomation then
			local control = automatable:automation_control(parameter, false)
			if not control:isnil() then controls[control:desc().label] = control end
		end
	end
	for _, p in ipairs(PARAMETERS) do
		if controls[p.label] == nil then fail("Ardour shows the plug-in no parameter named " .. p.label) end
	end
	return controls
end

-- A normalised value in the control's own range.
local function in_range(control, normalised)
	local range = control:desc()
	return range.lower + normalised * (range.upper - range.lower)
end

-- The normalised value of `key` in the control's own range.
local function host_value(control, key)
	return in_range(control, need_number(key))
end

-- Returns once the engine has run `count` more periods (one of them may have been under way).
local function wait_for_cycles(count)
	local until_samples = AudioEngine:processed_samples() + count * PERIOD
	local deadline = os.time() + 10
	while AudioEngine:processed_samples() < until_samples do
		if os.time() > deadline then fail("the engine processed no cycle in 10 s") end
		ARDOUR.LuaAPI.usleep(10000)
	end
end

-- The values reach the plug-in at its next run (a VST3's as parameter changes, an LV2's on its
-- control ports): two cycles, and the plug-in plays them.
local function set_parameters(proc)
	local controls = parameter_controls(proc)
	for _, p in ipairs(PARAMETERS) do
		local control, value = controls[p.label], host_value(controls[p.label], p.key)
		control:set_value(value, PBD.GroupControlDisposition.NoGroup)
	end
	wait_for_cycles(2)
end

local function set_touch(proc, label)
	local control = parameter_controls(proc)[label]
	if control == nil then fail("Ardour shows the plug-in no parameter named " .. label) end
	control:set_automation_state(ARDOUR.AutoState.Touch)
	if control:automation_state() ~= ARDOUR.AutoState.Touch then fail("Ardour did not put " .. label .. " in Touch") end
	say("plug-in: " .. label .. " automation in Touch")
end

-- With `compare` false the values Ardour shows are only printed.
local function check_parameters(proc, context, compare)
	local controls = parameter_controls(proc)
	for _, p in ipairs(PARAMETERS) do
		local control = controls[p.label]
		local expected, value, range = host_value(control, p.key), control:get_value(), control:desc()
		say(string.format("%s: %s = %.9g in %.9g..%.9g (%s %.9g)", context, p.label, value, range.lower, range.upper,
			compare and "expected" or "not compared, Ardour keeps no value for " .. opt.format .. "; set to", expected))
		-- Float rounding of the normalised value, in the parameter's own units.
		if compare and math.abs(value - expected) > TOLERANCE * (range.upper - range.lower) then
			fail(string.format("%s reads %.9g %s, expected %.9g", p.label, value, context, expected))
		end
	end
end

-- On insertion, before anything is set: Ardour's own controls (its generic editor, the first point
-- drawn on a lane) start from the plug-in's defaults.
local function check_defaults(proc)
	local controls = parameter_controls(proc)
	for _, p in ipairs(PARAMETERS) do
		local control = controls[p.label]
		local expected, value, range = in_range(control, p.default), control:get_value(), control:desc()
		say(string.format("on insertion: %s = %.9g (default %.9g)", p.label, value, expected))
		if math.abs(value - expected) > TOLERANCE * (range.upper - range.lower) then
			fail(string.format("%s reads %.9g on insertion, not its default %.9g", p.label, value, expected))
		end
	end
end

-- The plug-in Ardour runs must be the bundle under test, not an installed copy: the process has
-- mapped `module` and no other file of that name.
local function check_module()
	local path = need("module")
	local file_name = path:match("[^/]+$")
	local maps = io.open("/proc/self/maps", "r")
	if not maps then fail("cannot read /proc/self/maps") end
	local found, others = false, {}
	for line in maps:lines() do
		local mapped = line:match("%s(/.*)$")
		if mapped and mapped:match("[^/]+$") == file_name then
			if mapped == path then found = true else others[mapped] = true end
		end
	end
	maps:close()
	for other in pairs(others) do fail("Ardour loaded " .. other .. ", not the bundle under test") end
	if not found then fail("Ardour has not loaded " .. path) end
	say("plug-in: loaded from " .. path)
end

local function find_plugin(track, unique_id)
	local i = 0
	while true do
		local proc = track:nth_plugin(i)
		if proc:isnil() then fail("the plug-in " .. unique_id .. " is not on the track") end
		local insert = proc:to_insert()
		if not insert:isnil() and insert:plugin(0):get_info().type == plugin_format().type
			and insert:plugin(0):unique_id() == unique_id then
			return proc
		end
		i = i + 1
	end
end

-- Which track stream each audio pin of the plug-in is wired to ("-" for none), in or out.
local function pin_wiring(insert, map, pins)
	local streams = {}
	for pin = 0, pins - 1 do
		local stream = map:get(ARDOUR.DataType("audio"), pin)
		streams[#streams + 1] = stream == ARDOUR.ChanMapping.Invalid and "-" or tostring(stream + 1)
	end
	return table.concat(streams, ",")
end

local function describe_layout(proc)
	local insert = proc:to_insert()
	local plugin = insert:plugin(0)
	return string.format("%s by %s as %d instance(s) of %d in / %d out, %d in / %d out on the track, pins fed by track streams %s, feeding %s",
		plugin:name(), plugin:maker(), insert:get_count(),
		insert:natural_input_streams():n_audio(), insert:natural_output_streams():n_audio(),
		insert:input_streams():n_audio(), insert:output_streams():n_audio(),
		pin_wiring(insert, insert:input_map(0), insert:natural_input_streams():n_audio()),
		pin_wiring(insert, insert:output_map(0), insert:natural_output_streams():n_audio()))
end

-- A host that copies the plug-in once per channel gives each copy a window and a response of its
-- own: the user's response would play in one channel only.  One stereo instance, on any track.
local function check_layout(proc)
	local insert = proc:to_insert()
	local copies = insert:get_count()
	local natural_in, natural_out = insert:natural_input_streams():n_audio(), insert:natural_output_streams():n_audio()
	say("plug-in: " .. describe_layout(proc))
	if copies ~= 1 or natural_in ~= 2 or natural_out ~= 2 then
		fail(string.format("Ardour runs %d copies of %d in / %d out on a %d-channel track, not one stereo instance",
			copies, natural_in, natural_out, channels))
	end
	if opt.pins ~= nil and opt.pins ~= "" then
		local wiring = pin_wiring(insert, insert:input_map(0), natural_in) .. " " .. pin_wiring(insert, insert:output_map(0), natural_out)
		if wiring ~= opt.pins then fail("pins wired " .. wiring .. ", expected " .. opt.pins) end
	end
end

-- Runs an Ardour action script as Ardour's script manager does: its descriptor is read and its
-- factory's function called.  Returns what the function returns.
local function run_action_script(path)
	local chunk, message = loadfile(path)
	if not chunk then fail("cannot read " .. path .. ": " .. message) end
	ardour = function(descriptor) end
	chunk()
	if type(factory) ~= "function" then fail(path .. " is not an action script") end
	return factory()()
end

-- The user's remedy for sessions saved while Ardour ran one mono copy per channel
-- (tools/ardour/): on the sessions this test makes it must change nothing, on such an old session
-- it must rewire the one insert.
local function run_remedy(expected)
	local rewired = run_action_script(need("script"))
	if rewired ~= expected then
		fail(string.format("the rewiring script rewired %s insert(s), expected %d", tostring(rewired), expected))
	end
end

local function export(session, frames)
	local exporter = session:simple_export()
	if not exporter:set_preset(need("preset")) then fail("Ardour does not know the export preset") end
	exporter:set_folder(need("export_dir"))
	exporter:set_name(need("export_name"))
	exporter:set_range(0, frames)
	if not exporter:check_outputs() then fail("the session has no outputs to export") end
	if not exporter:run_export() then fail("the export did not complete") end
end

local function save(session)
	-- save_state (snapshot_name, pending, switch_to_snapshot, template_only, for_archive, only_used_assets)
	if session:save_state("", false, false, false, false, false) ~= 0 then fail("saving failed") end
end

start_engine()

if step == "create" then
	local session = create_session(dir, name, rate)
	if not session then fail("could not create a session in " .. dir) end
	check_rate(session)
	local tracks = session:new_audio_track(channels, 2, nil, 1, track_name,
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	if tracks:size() ~= 1 then fail("could not add a track") end
	local track = tracks:front()
	if opt.io ~= nil and opt.io ~= "" then
		if opt.io ~= "strict" and opt.io ~= "flexible" then fail("io must be strict or flexible") end
		track:set_strict_io(opt.io == "strict")
		if track:strict_io() ~= (opt.io == "strict") then fail("Ardour did not take io=" .. opt.io) end
	end
	-- Ardour wires new tracks from a thread of its own, which may not have run before the save,
	-- so the outputs are connected here.  Nothing needs to feed the inputs.
	track:input():disconnect_all(nil)
	local master = session:master_out()
	for c = 0, 1 do
		if track:output():connect(track:output():audio(c), master:input():audio(c):name(), nil) ~= 0 then
			fail(string.format("could not connect track output %d to the master bus", c + 1))
		end
	end
	check_routing(session, track)
	save(session)

elseif step == "insert" or step == "place" or step == "verify" or step == "repin" then
	local unique_id, frames = need("plugin"), need_number("frames")
	local session = load_session(dir, name)
	if not session then fail("could not load " .. dir .. "/" .. name) end
	check_rate(session)
	local track = find_track(session)
	check_routing(session, track)
	check_signal(track, frames)

	if step == "insert" or step == "place" then
		local proc = ARDOUR.LuaAPI.new_plugin(session, unique_id, plugin_format().type, "")
		if proc:isnil() then fail("Ardour does not know the " .. opt.format .. " plug-in " .. unique_id) end
		if track:add_processor_by_index(proc, 0, nil, true) ~= 0 then
			fail("could not insert the plug-in on the track")
		end
		local defaults = opt.defaults or "no"
		if defaults ~= "yes" and defaults ~= "no" then fail("defaults must be yes or no") end
		if defaults == "yes" then check_defaults(proc) end
		set_parameters(proc)
		check_module()
		check_layout(proc)
		check_parameters(proc, "after setting", true)
		if step == "insert" then export(session, frames) end
		if step == "place" and opt.touch ~= nil and opt.touch ~= "" then set_touch(proc, opt.touch) end
		save(session)
	else
		local proc = find_plugin(track, unique_id)
		if step == "repin" then
			say("as reopened: " .. describe_layout(proc))
			run_remedy(1)
		else
			run_remedy(0)
		end
		check_module()
		check_layout(proc)
		local readback = need("readback")
		if readback ~= "yes" and readback ~= "no" then fail("readback must be yes or no") end
		wait_for_cycles(2)
		check_parameters(proc, "after reopening", readback == "yes")
		export(session, frames)
		-- Once rewired and saved, the session must play both channels as it is.
		if step == "repin" then save(session) end
	end

else
	fail("unknown step")
end

-- The verdict goes out before the session is closed: closing is where Ardour tends to crash.
say("step-ok " .. step)
close_session()
