-- First Ardour process of the host test: creates a session with the Dummy backend,
-- adds a stereo track with the plug-in, sets parameters, lets the engine run the
-- plug-in a moment and saves. Arguments: SESSION_DIR NAME URI INDEX=VALUE...
-- (INDEX counts the plug-in's control inputs from 0, which Ardour calls parameters).
local dir, name, uri = arg[1], arg[2], arg[3]

-- Release builds hide the Dummy backend from the list; the tests need exactly it.
ARDOUR.config():set_hide_dummy_backend(false)
assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no Dummy backend")
-- A repeatable input on every capture port (the track's inputs connect to them).
AudioEngine:set_device_name("Sine Wave 1K, 1/3 Oct")

assert(create_session(dir, name, 48000), "cannot create the session in " .. dir)
local tracks = Session:new_audio_track(2, 2, nil, 1, "Tilt", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true)
assert(tracks:size() == 1, "no track")
local track = tracks:front()

local proc = ARDOUR.LuaAPI.new_plugin(Session, uri, ARDOUR.PluginType.LV2, "")
assert(not proc:isnil(), "Ardour does not know the plug-in " .. uri)
assert(track:add_processor_by_index(proc, 0, nil, true) == 0, "the plug-in could not be inserted")

for i = 4, #arg do
  local index, value = arg[i]:match("^(%d+)=(.+)$")
  assert(ARDOUR.LuaAPI.set_processor_param(proc, tonumber(index), tonumber(value)), "cannot set " .. arg[i])
end
sleep(0.5)  -- a few hundred process cycles with the settings

assert(Session:save_state("", false, false, false, false, false) == 0, "saving failed")
print("created " .. dir .. " with " .. proc:display_name() .. " on track " .. track:name())
