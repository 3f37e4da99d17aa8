-- Second Ardour process of the host test: reopens the session, finds the plug-in on
-- the track with the parameters as set, saves a snapshot "reopened" (so the caller can
-- compare the plug-in's state after the reopening with the saved one), and measures
-- the track's meter (after the plug-in) with the Dummy backend's input, first as saved,
-- then with one parameter changed. Arguments:
--   SESSION_DIR NAME URI GAIN_INDEX=GAIN_VALUE INDEX=VALUE...
-- The meter levels print as "meter <as saved> <after the change>" in dBFS; every
-- INDEX=VALUE must read back as set.
local dir, name, uri = arg[1], arg[2], arg[3]

ARDOUR.config():set_hide_dummy_backend(false)
assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no Dummy backend")
AudioEngine:set_device_name("Sine Wave 1K, 1/3 Oct")
assert(load_session(dir, name), "cannot load the session " .. dir)

local track = Session:route_by_name("Tilt")
assert(not track:isnil(), "no track Tilt in the session")
local proc = track:nth_plugin(0)
assert(not proc:isnil(), "no plug-in on the track")
local plugin = proc:to_insert():plugin(0)
assert(plugin:unique_id() == uri, "the track's plug-in is " .. plugin:unique_id() .. ", not " .. uri)

local failed = false
for i = 5, #arg do
  local index, value = arg[i]:match("^(%d+)=(.+)$")
  local got = ARDOUR.LuaAPI.get_processor_param(proc, tonumber(index))
  local ok = math.abs(got - tonumber(value)) <= 1e-6
  print(string.format("parameter %s (%s): %.9g, set %s%s", index, plugin:parameter_label(plugin:nth_parameter(tonumber(index), true)),
                      got, value, ok and "" or "  <-- differs"))
  failed = failed or not ok
end

assert(Session:save_state("reopened", false, false, false, false, false) == 0, "saving the snapshot failed")

-- The track listens to its input whatever the transport does; its meter sits after
-- the fader, which stays at 0 dB, so it reads the plug-in's output.
track:to_track():monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
local function level()
  sleep(1)  -- the meter's peak hold settles within a few hundred cycles
  local m = track:peak_meter()
  return math.max(m:meter_level(0, ARDOUR.MeterType.MeterPeak), m:meter_level(1, ARDOUR.MeterType.MeterPeak))
end
local saved = level()
local gindex, gvalue = arg[4]:match("^(%d+)=(.+)$")
assert(ARDOUR.LuaAPI.set_processor_param(proc, tonumber(gindex), tonumber(gvalue)), "cannot set " .. arg[4])
track:peak_meter():reset_max()
local changed = level()
print(string.format("meter %.2f %.2f", saved, changed))
if failed then error("parameters differ from what was set") end
