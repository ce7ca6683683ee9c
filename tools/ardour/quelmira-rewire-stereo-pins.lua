ardour {
	["type"]    = "EditorAction",
	name        = "QuelmiraConvolutionReverb: rewire stereo pins",
	license     = "AGPL-3",
	author      = "Velkor Quelmira",
	description = [[Earlier builds of QuelmiraConvolutionReverb offered mono before stereo, and Ardour ran
them as one mono copy per channel of a stereo track. Such a session reopens with one stereo
instance that keeps the first copy's wiring: its second input and output stay unconnected, and the
insert plays silence. This wires every such insert on a stereo track one to one again (input and
output 1 to the track's first channel, 2 to its second), as resetting the wiring in the insert's
Pin Connections window does. Inserts that are wired completely are left alone. Save the session
afterwards.]]
}

function factory () return function ()
	local PLUGIN_NAME, PLUGIN_MAKER = "QuelmiraConvolutionReverb", "Velkor Quelmira"
	local audio = ARDOUR.DataType ("audio")

	local function is_ours (insert)
		if insert:isnil () or insert:get_count () ~= 1 then return false end
		local plugin = insert:plugin (0)
		return plugin:name () == PLUGIN_NAME and plugin:maker () == PLUGIN_MAKER
	end

	-- The footprint of a session saved with one mono copy per channel: a stereo instance on a
	-- stereo track with some pin not wired at all.
	local function misses_a_pin (insert)
		if insert:natural_input_streams ():n_audio () ~= 2 or insert:natural_output_streams ():n_audio () ~= 2
			or insert:input_streams ():n_audio () ~= 2 or insert:output_streams ():n_audio () ~= 2 then
			return false
		end
		for pin = 0, 1 do
			if insert:input_map (0):get (audio, pin) == ARDOUR.ChanMapping.Invalid
				or insert:output_map (0):get (audio, pin) == ARDOUR.ChanMapping.Invalid then
				return true
			end
		end
		return false
	end

	local function one_to_one ()
		local map = ARDOUR.ChanMapping ()
		for pin = 0, 1 do map:set (audio, pin, pin) end
		return map
	end

	local rewired = 0
	for route in Session:get_routes ():iter () do
		local i = 0
		while true do
			local proc = route:nth_plugin (i)
			if proc:isnil () then break end
			local insert = proc:to_insert ()
			if is_ours (insert) and misses_a_pin (insert) then
				insert:set_input_map (0, one_to_one ())
				insert:set_output_map (0, one_to_one ())
				print ("Rewired " .. PLUGIN_NAME .. " on " .. route:name ())
				rewired = rewired + 1
			end
			i = i + 1
		end
	end
	if rewired > 0 then Session:set_dirty () end
	print (string.format ("%s: %d insert(s) rewired", PLUGIN_NAME, rewired))
	return rewired
end end
