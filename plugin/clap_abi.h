// Our declaration of the CLAP 1.2.2 plug-in ABI: the records, ids and constants that
// this plug-in and its test host exchange with a CLAP host. Field order, types and
// padding follow the binary interface; every size and offset is pinned below for
// x86_64 (LP64), so a mistake fails the build instead of corrupting a host.
// Only the parts this product uses are declared.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Versions, ids, common sizes ----

struct clap_version {
    // Three 32-bit numbers make 12 bytes with 4-byte alignment. Where a record starts with this
    // one and a pointer follows, the pointer needs an 8-byte boundary, so 4 bytes of padding put
    // it at offset 16.
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};

// A member named clap_version may not reuse the type name inside its record.
using clap_version_t = clap_version;
inline constexpr clap_version CLAP_VERSION_1_2_2 = {1, 2, 2};

using clap_id = uint32_t;
// All bits are set, so 0 remains an ordinary id. Compare against this constant; never test an id
// for being non-zero.
inline constexpr clap_id CLAP_INVALID_ID = UINT32_MAX;

// These lengths include the terminating null, so a name holds at most 255 bytes of text. The
// arrays sit inside the records, so changing a length moves every field behind them and breaks the
// binary interface.
inline constexpr size_t CLAP_NAME_SIZE = 256;
inline constexpr size_t CLAP_PATH_SIZE = 1024;

struct clap_host;
struct clap_plugin;

// ---- Host record ----

struct clap_host {
    clap_version_t clap_version;
    // Belongs to the host. Each callback below receives the host record itself, and the host finds
    // its own state again through this pointer.
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    // The result is untyped: the caller casts it to the record that belongs to the id, after a
    // null check. One id can name two records, one per side: "clap.params" asked here means
    // clap_host_params, while asked of the plug-in it means clap_plugin_params.
    const void* (*get_extension)(const clap_host* host, const char* extension_id);
    // The three requests return nothing because the host acts on them later: a restart arrives as
    // deactivate and activate, processing as process, and a callback as
    // clap_plugin::on_main_thread.
    void (*request_restart)(const clap_host* host);
    void (*request_process)(const clap_host* host);
    void (*request_callback)(const clap_host* host);
};

// ---- Events ----

inline constexpr uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;

// These numbers have a meaning only when space_id is CLAP_CORE_EVENT_SPACE_ID. A 5 from another
// space is not a parameter value, so check the space before the type. The 16-bit underlying type
// matches clap_event_header::type.
enum : uint16_t {
    CLAP_EVENT_NOTE_ON = 0,
    CLAP_EVENT_NOTE_OFF = 1,
    CLAP_EVENT_NOTE_CHOKE = 2,
    CLAP_EVENT_NOTE_END = 3,
    CLAP_EVENT_NOTE_EXPRESSION = 4,
    CLAP_EVENT_PARAM_VALUE = 5,
    // Modulation is an offset on top of the parameter's value and leaves the value itself alone,
    // so it must not be stored as if it were a PARAM_VALUE.
    CLAP_EVENT_PARAM_MOD = 6,
    CLAP_EVENT_PARAM_GESTURE_BEGIN = 7,
    CLAP_EVENT_PARAM_GESTURE_END = 8,
    CLAP_EVENT_TRANSPORT = 9,
    CLAP_EVENT_MIDI = 10,
    CLAP_EVENT_MIDI_SYSEX = 11,
    CLAP_EVENT_MIDI2 = 12,
};

enum : uint32_t {
    CLAP_EVENT_IS_LIVE = 1u << 0,
    CLAP_EVENT_DONT_RECORD = 1u << 1,
};

// Each event record below has this header as its first member, so a list can hand out header
// pointers and the reader casts to the full record once space_id and type match. The size field
// lets code step over or copy an event of unknown type.
struct clap_event_header {
    uint32_t size;  // whole event in bytes, header included
    uint32_t time;  // sample offset within the block
    uint16_t space_id;
    uint16_t type;
    uint32_t flags;
};

struct clap_event_param_value {
    clap_event_header header;
    clap_id param_id;
    // The pointer that the plug-in gave out in clap_param_info::cookie, passed back to save a
    // lookup. It may be null, so param_id must be enough to find the parameter.
    void* cookie;
    int32_t note_id;  // -1 = any
    // Port, channel and key are signed for the same reason as note_id: -1 is a wildcard. A plain
    // parameter change for the whole plug-in has -1 in all four.
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
};

// Serves both GESTURE_BEGIN and GESTURE_END; only header.type tells them apart. A begin needs its
// matching end for the same param_id, or the host goes on treating the control as held.
struct clap_event_param_gesture {
    clap_event_header header;
    clap_id param_id;
};

// Fixed-point musical and real time of the transport record.
using clap_beattime = int64_t;
using clap_sectime = int64_t;

// flags says which groups of fields are valid, so test it before using tempo, positions or time
// signature. Beat and second positions are integers scaled by 2^31: 4.5 beats is stored as
// 9663676416.
struct clap_event_transport {
    clap_event_header header;
    uint32_t flags;
    clap_beattime song_pos_beats;
    clap_sectime song_pos_seconds;
    double tempo;
    // Change of tempo per sample, so n frames after this event the tempo is tempo + n * tempo_inc,
    // until another transport event replaces it.
    double tempo_inc;
    clap_beattime loop_start_beats;
    clap_beattime loop_end_beats;
    clap_sectime loop_start_seconds;
    clap_sectime loop_end_seconds;
    clap_beattime bar_start;
    int32_t bar_number;
    uint16_t tsig_num;
    uint16_t tsig_denom;
};

// Read by index from 0 to size(list) - 1. The events come in order of header.time, so a processor
// can render up to one event's time, apply it and go on. Both functions take the list itself, and
// ctx leads its owner back to the data.
struct clap_input_events {
    void* ctx;
    uint32_t (*size)(const clap_input_events* list);
    const clap_event_header* (*get)(const clap_input_events* list, uint32_t index);
};

struct clap_output_events {
    void* ctx;
    // False means that the event was not taken, so a sender that must not lose a change has to
    // keep it and try again. Push in ascending header.time.
    bool (*try_push)(const clap_output_events* list, const clap_event_header* event);
};

// ---- Audio buffers and the process record ----

struct clap_audio_buffer {
    // The non-null one of the two pointers tells the sample format in use. Samples are addressed
    // as data32[channel][frame], with channel below channel_count and frame below
    // clap_process::frames_count.
    float** data32;   // one pointer per channel, or null
    double** data64;  // one pointer per channel, or null
    uint32_t channel_count;
    uint32_t latency;
    // For a stereo buffer with both channels constant the mask is 3. The mask is a hint and the
    // samples must still be filled in. Whoever writes the buffer must also bring the mask up to
    // date, since a stale bit declares a varying signal constant.
    uint64_t constant_mask;  // bit c set: channel c holds one value for the whole block
};

using clap_process_status = int32_t;
// Zero is the error, so the status must not be read as a C-style "0 is success" code. The other
// values tell the host how soon it may stop calling process once the input falls silent.
enum : clap_process_status {
    CLAP_PROCESS_ERROR = 0,
    CLAP_PROCESS_CONTINUE = 1,
    CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
    CLAP_PROCESS_TAIL = 3,
    CLAP_PROCESS_SLEEP = 4,
};

struct clap_process {
    int64_t steady_time;  // -1 when the host has no steady clock
    // Lies within the limits given to activate. Event times in in_events are offsets into this
    // same range, so a valid time is below frames_count.
    uint32_t frames_count;
    const clap_event_transport* transport;  // may be null
    const clap_audio_buffer* audio_inputs;
    // Unlike the inputs this array is not const, because the plug-in also writes fields of the
    // record, such as constant_mask, and not just the samples behind its pointers.
    clap_audio_buffer* audio_outputs;
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const clap_input_events* in_events;
    const clap_output_events* out_events;
};

// ---- Plug-in record, descriptor, factory, entry ----

struct clap_plugin_descriptor {
    clap_version_t clap_version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    // There is no count, so a reader walks the array until it meets the null pointer; a list
    // without the final null would be read past its end.
    const char* const* features;  // null-terminated list
};

// The host drives an instance through this table: init once, then activate, start_processing, any
// number of process calls, stop_processing, deactivate and finally destroy. Each function gets the
// record and recovers its object from plugin_data.
struct clap_plugin {
    const clap_plugin_descriptor* desc;
    void* plugin_data;
    bool (*init)(const clap_plugin* plugin);
    void (*destroy)(const clap_plugin* plugin);
    // Memory that depends on the sample rate or block length is to be allocated here for
    // max_frames_count, as process runs on the audio thread and must not allocate. False leaves
    // the plug-in inactive.
    bool (*activate)(const clap_plugin* plugin, double sample_rate, uint32_t min_frames_count,
                     uint32_t max_frames_count);
    void (*deactivate)(const clap_plugin* plugin);
    bool (*start_processing)(const clap_plugin* plugin);
    void (*stop_processing)(const clap_plugin* plugin);
    void (*reset)(const clap_plugin* plugin);
    clap_process_status (*process)(const clap_plugin* plugin, const clap_process* process);
    const void* (*get_extension)(const clap_plugin* plugin, const char* id);
    void (*on_main_thread)(const clap_plugin* plugin);
};

// Ids are arrays of characters and must be compared by content, for example with strcmp. The other
// side has its own copy of the text, so comparing addresses would fail.
inline constexpr char CLAP_PLUGIN_FACTORY_ID[] = "clap.plugin-factory";

// The index serves to list the descriptors, from 0 to get_plugin_count - 1. Creation goes by the
// descriptor's id instead, so reordering the list does not change which plug-in a saved project
// opens.
struct clap_plugin_factory {
    uint32_t (*get_plugin_count)(const clap_plugin_factory* factory);
    const clap_plugin_descriptor* (*get_plugin_descriptor)(const clap_plugin_factory* factory, uint32_t index);
    const clap_plugin* (*create_plugin)(const clap_plugin_factory* factory, const clap_host* host,
                                        const char* plugin_id);
};

// The first record that a host reaches in the library. init must succeed before get_factory is
// used, and deinit comes last. get_factory is asked once per factory id, so plug-ins and preset
// discovery are reached through the same function.
struct clap_plugin_entry {
    clap_version_t clap_version;
    bool (*init)(const char* plugin_path);
    void (*deinit)();
    const void* (*get_factory)(const char* factory_id);
};

// ---- Streams ----

struct clap_istream {
    // A read may return less than was asked for. With 100 bytes wanted and 60 returned, the reader
    // asks again for 40 at buffer + 60, and stops on 0 or a negative result.
    void* ctx;
    // Bytes read, 0 at the end, negative on error.
    int64_t (*read)(const clap_istream* stream, void* buffer, uint64_t size);
};

// A write can be partial too, so the writer advances by the returned count until all bytes are
// out. Taking a short count for success would cut the saved data off.
struct clap_ostream {
    void* ctx;
    // Bytes written, negative on error.
    int64_t (*write)(const clap_ostream* stream, const void* buffer, uint64_t size);
};

// ---- Extension "clap.params" ----

inline constexpr char CLAP_EXT_PARAMS[] = "clap.params";

// The bit positions are part of the interface and have gaps, so they must not be renumbered. Flags
// combine by OR: a stepped, automatable parameter has 1 + 32 = 33, and an enum must carry the
// stepped bit as well.
enum : uint32_t {
    CLAP_PARAM_IS_STEPPED = 1u << 0,
    CLAP_PARAM_IS_PERIODIC = 1u << 1,
    CLAP_PARAM_IS_HIDDEN = 1u << 2,
    CLAP_PARAM_IS_READONLY = 1u << 3,
    CLAP_PARAM_IS_BYPASS = 1u << 4,
    CLAP_PARAM_IS_AUTOMATABLE = 1u << 5,
    CLAP_PARAM_IS_MODULATABLE = 1u << 10,
    CLAP_PARAM_REQUIRES_PROCESS = 1u << 15,
    CLAP_PARAM_IS_ENUM = 1u << 16,
};

// The texts are stored inline, so they must be cut to fit with their null. id is what events and
// saved automation refer to, so it has to stay the same between releases, whereas the index used
// to fetch this record may change.
struct clap_param_info {
    clap_id id;
    uint32_t flags;
    void* cookie;
    char name[CLAP_NAME_SIZE];
    char module[CLAP_PATH_SIZE];
    double min_value;
    double max_value;
    double default_value;
};

struct clap_plugin_params {
    uint32_t (*count)(const clap_plugin* plugin);
    // Only this function takes an index, from 0 to count - 1. The host learns the id from the
    // filled record and uses the id in the calls below; the two must not be mixed up.
    bool (*get_info)(const clap_plugin* plugin, uint32_t param_index, clap_param_info* param_info);
    bool (*get_value)(const clap_plugin* plugin, clap_id param_id, double* out_value);
    // The capacity counts the terminating null. The text should be one that text_to_value accepts,
    // so that a displayed value can be typed back in.
    bool (*value_to_text)(const clap_plugin* plugin, clap_id param_id, double value, char* out_buffer,
                          uint32_t out_buffer_capacity);
    bool (*text_to_value)(const clap_plugin* plugin, clap_id param_id, const char* param_value_text,
                          double* out_value);
    // Carries parameter events while process is not being called, with the same two list types, so
    // one event handler can serve both. It must not run at the same time as process.
    void (*flush)(const clap_plugin* plugin, const clap_input_events* in, const clap_output_events* out);
};

inline constexpr uint32_t CLAP_PARAM_RESCAN_VALUES = 1u << 0;  // the values changed, nothing else

// The plug-in's route to the host: rescan reports that parameter data changed, with flags saying
// what, and request_flush asks for a later process or clap_plugin_params::flush call through which
// waiting events can go out.
struct clap_host_params {
    void (*rescan)(const clap_host* host, uint32_t flags);
    void (*clear)(const clap_host* host, clap_id param_id, uint32_t flags);
    void (*request_flush)(const clap_host* host);
};

// ---- Extension "clap.state" ----

inline constexpr char CLAP_EXT_STATE[] = "clap.state";

// load must take in whatever save wrote, possibly in another session and by a later release. The
// stream gives no record boundaries, so the data itself has to tell its length or version.
struct clap_plugin_state {
    bool (*save)(const clap_plugin* plugin, const clap_ostream* stream);
    bool (*load)(const clap_plugin* plugin, const clap_istream* stream);
};

// ---- Extension "clap.audio-ports" ----

inline constexpr char CLAP_EXT_AUDIO_PORTS[] = "clap.audio-ports";
inline constexpr char CLAP_PORT_MONO[] = "mono";
inline constexpr char CLAP_PORT_STEREO[] = "stereo";

enum : uint32_t {
    CLAP_AUDIO_PORT_IS_MAIN = 1u << 0,
    CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1u << 1,
    CLAP_AUDIO_PORT_PREFERS_64BITS = 1u << 2,
    CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1u << 3,
};

// in_place_pair names the port of the opposite direction that may share its buffer with this one,
// or is CLAP_INVALID_ID for none. port_type has to agree with channel_count: "mono" goes with 1
// and "stereo" with 2.
struct clap_audio_port_info {
    clap_id id;
    char name[CLAP_NAME_SIZE];
    uint32_t flags;
    uint32_t channel_count;
    const char* port_type;  // null when unspecified
    clap_id in_place_pair;
};

// Inputs and outputs are numbered separately, so index 0 means two different ports depending on
// is_input.
struct clap_plugin_audio_ports {
    uint32_t (*count)(const clap_plugin* plugin, bool is_input);
    bool (*get)(const clap_plugin* plugin, uint32_t index, bool is_input, clap_audio_port_info* info);
};

// ---- Extension "clap.configurable-audio-ports/1" ----

inline constexpr char CLAP_EXT_CONFIGURABLE_AUDIO_PORTS[] = "clap.configurable-audio-ports/1";
// The draft id that hosts of the 1.2.0/1.2.1 era ask for; the layout is the same.
inline constexpr char CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT[] = "clap.configurable-audio-ports.draft1";

// is_input and port_index together pick the port; the remaining fields describe the wanted layout.
struct clap_audio_port_configuration_request {
    bool is_input;
    uint32_t port_index;
    uint32_t channel_count;
    const char* port_type;
    const void* port_details;
};

// The requests stand or fall together. can_apply_configuration only answers and must change
// nothing, while apply_configuration makes the change, with the plug-in deactivated, and leaves
// the old layout in place when it returns false.
struct clap_plugin_configurable_audio_ports {
    bool (*can_apply_configuration)(const clap_plugin* plugin, const clap_audio_port_configuration_request* requests,
                                    uint32_t request_count);
    bool (*apply_configuration)(const clap_plugin* plugin, const clap_audio_port_configuration_request* requests,
                                uint32_t request_count);
};

// ---- Extension "clap.latency" ----

inline constexpr char CLAP_EXT_LATENCY[] = "clap.latency";

struct clap_plugin_latency {
    uint32_t (*get)(const clap_plugin* plugin);
};

// ---- Extension "clap.gui" ----

inline constexpr char CLAP_EXT_GUI[] = "clap.gui";
inline constexpr char CLAP_WINDOW_API_X11[] = "x11";

using clap_xwnd = unsigned long;

// A tagged union: compare the api text first and then read just the member that belongs to it, x11
// for CLAP_WINDOW_API_X11. The members share the same 8 bytes, so a wrong choice yields a
// meaningless handle.
struct clap_window {
    const char* api;
    union {
        void* cocoa;
        clap_xwnd x11;
        void* win32;
        void* ptr;
    };
};

// The two ratio numbers count only when preserve_aspect_ratio is set. They form a proportion, not
// a size: 16 and 9 ask for a height of 900 at a width of 1600.
struct clap_gui_resize_hints {
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
};

struct clap_plugin_gui {
    bool (*is_api_supported)(const clap_plugin* plugin, const char* api, bool is_floating);
    bool (*get_preferred_api)(const clap_plugin* plugin, const char** api, bool* is_floating);
    // Comes before the sizing, parenting and showing calls, and the matching destroy ends them. An
    // embedded window (is_floating false) is then placed with set_parent, a floating one with
    // set_transient.
    bool (*create)(const clap_plugin* plugin, const char* api, bool is_floating);
    void (*destroy)(const clap_plugin* plugin);
    bool (*set_scale)(const clap_plugin* plugin, double scale);
    bool (*get_size)(const clap_plugin* plugin, uint32_t* width, uint32_t* height);
    bool (*can_resize)(const clap_plugin* plugin);
    bool (*get_resize_hints)(const clap_plugin* plugin, clap_gui_resize_hints* hints);
    // Takes a proposed size and overwrites it with the nearest one the editor can use, without
    // resizing. The host then passes the result to set_size.
    bool (*adjust_size)(const clap_plugin* plugin, uint32_t* width, uint32_t* height);
    bool (*set_size)(const clap_plugin* plugin, uint32_t width, uint32_t height);
    bool (*set_parent)(const clap_plugin* plugin, const clap_window* window);
    bool (*set_transient)(const clap_plugin* plugin, const clap_window* window);
    void (*suggest_title)(const clap_plugin* plugin, const char* title);
    bool (*show)(const clap_plugin* plugin);
    bool (*hide)(const clap_plugin* plugin);
};

// request_resize only asks, and false means the size stays. When closed reports was_destroyed, the
// host answers with clap_plugin_gui::destroy so that the plug-in can release its side.
struct clap_host_gui {
    void (*resize_hints_changed)(const clap_host* host);
    bool (*request_resize)(const clap_host* host, uint32_t width, uint32_t height);
    bool (*request_show)(const clap_host* host);
    bool (*request_hide)(const clap_host* host);
    void (*closed)(const clap_host* host, bool was_destroyed);
};

// ---- Extension "clap.timer-support" ----

inline constexpr char CLAP_EXT_TIMER_SUPPORT[] = "clap.timer-support";

struct clap_plugin_timer_support {
    void (*on_timer)(const clap_plugin* plugin, clap_id timer_id);
};

// register_timer writes the new id through timer_id. The same id arrives in on_timer, where it
// tells several timers apart, and is needed again to unregister.
struct clap_host_timer_support {
    bool (*register_timer)(const clap_host* host, uint32_t period_ms, clap_id* timer_id);
    bool (*unregister_timer)(const clap_host* host, clap_id timer_id);
};

// ---- Factory "clap.preset-discovery-factory/2" and extension "clap.preset-load/2" ----

inline constexpr char CLAP_PRESET_DISCOVERY_FACTORY_ID[] = "clap.preset-discovery-factory/2";
// An older spelling of the id for the same factory record, so a get_factory that supports both has
// to compare against each.
inline constexpr char CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT[] = "clap.preset-discovery-factory/draft-2";

enum : uint32_t {
    CLAP_PRESET_DISCOVERY_LOCATION_FILE = 0,
    CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN = 1,  // presets inside the plug-in; the location is null
};
// These are bits for the flags fields, whereas the location kinds above are alternatives. Factory
// content marked as a favorite is 1 + 8 = 9.
enum : uint32_t {
    CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT = 1u << 0,
    CLAP_PRESET_DISCOVERY_IS_USER_CONTENT = 1u << 1,
    CLAP_PRESET_DISCOVERY_IS_DEMO_CONTENT = 1u << 2,
    CLAP_PRESET_DISCOVERY_IS_FAVORITE = 1u << 3,
};
using clap_timestamp = uint64_t;  // seconds since 1970; 0 is unknown
inline constexpr clap_timestamp CLAP_TIMESTAMP_UNKNOWN = 0;

struct clap_universal_plugin_id {
    const char* abi;  // "clap"
    const char* id;
};

// The host's receiver for get_metadata. begin_preset opens a preset, and the calls after it
// describe that preset until the next begin_preset, so order matters. If begin_preset returns
// false, the provider should stop.
struct clap_preset_discovery_metadata_receiver {
    void* receiver_data;
    void (*on_error)(const clap_preset_discovery_metadata_receiver* receiver, int32_t os_error, const char* error_message);
    bool (*begin_preset)(const clap_preset_discovery_metadata_receiver* receiver, const char* name, const char* load_key);
    void (*add_plugin_id)(const clap_preset_discovery_metadata_receiver* receiver,
                          const clap_universal_plugin_id* plugin_id);
    void (*set_soundpack_id)(const clap_preset_discovery_metadata_receiver* receiver, const char* soundpack_id);
    void (*set_flags)(const clap_preset_discovery_metadata_receiver* receiver, uint32_t flags);
    void (*add_creator)(const clap_preset_discovery_metadata_receiver* receiver, const char* creator);
    void (*set_description)(const clap_preset_discovery_metadata_receiver* receiver, const char* description);
    void (*set_timestamps)(const clap_preset_discovery_metadata_receiver* receiver, clap_timestamp creation_time,
                           clap_timestamp modification_time);
    void (*add_feature)(const clap_preset_discovery_metadata_receiver* receiver, const char* feature);
    void (*add_extra_info)(const clap_preset_discovery_metadata_receiver* receiver, const char* key, const char* value);
};

struct clap_preset_discovery_filetype {
    const char* name;
    const char* description;
    const char* file_extension;
};

// kind decides how location is read: a path for FILE, null for PLUGIN. The 32-bit flags and kind
// each stand before a pointer and are followed by 4 bytes of padding.
struct clap_preset_discovery_location {
    uint32_t flags;
    const char* name;
    uint32_t kind;
    const char* location;
};

struct clap_preset_discovery_soundpack {
    uint32_t flags;
    const char* id;
    const char* name;
    const char* description;
    const char* homepage_url;
    const char* vendor;
    const char* image_path;
    clap_timestamp release_timestamp;
};

struct clap_preset_discovery_provider_descriptor {
    clap_version_t clap_version;
    const char* id;
    const char* name;
    const char* vendor;
};

// In init the provider declares its file types, locations and soundpacks to the indexer it was
// created with. The host later passes each location or file it finds to get_metadata, which
// reports through the receiver.
struct clap_preset_discovery_provider {
    const clap_preset_discovery_provider_descriptor* desc;
    void* provider_data;
    bool (*init)(const clap_preset_discovery_provider* provider);
    void (*destroy)(const clap_preset_discovery_provider* provider);
    bool (*get_metadata)(const clap_preset_discovery_provider* provider, uint32_t location_kind, const char* location,
                         const clap_preset_discovery_metadata_receiver* metadata_receiver);
    const void* (*get_extension)(const clap_preset_discovery_provider* provider, const char* extension_id);
};

struct clap_preset_discovery_indexer {
    clap_version_t clap_version;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    void* indexer_data;
    bool (*declare_filetype)(const clap_preset_discovery_indexer* indexer, const clap_preset_discovery_filetype* filetype);
    bool (*declare_location)(const clap_preset_discovery_indexer* indexer, const clap_preset_discovery_location* location);
    bool (*declare_soundpack)(const clap_preset_discovery_indexer* indexer,
                              const clap_preset_discovery_soundpack* soundpack);
    const void* (*get_extension)(const clap_preset_discovery_indexer* indexer, const char* extension_id);
};

struct clap_preset_discovery_factory {
    uint32_t (*count)(const clap_preset_discovery_factory* factory);
    const clap_preset_discovery_provider_descriptor* (*get_descriptor)(const clap_preset_discovery_factory* factory,
                                                                       uint32_t index);
    const clap_preset_discovery_provider* (*create)(const clap_preset_discovery_factory* factory,
                                                    const clap_preset_discovery_indexer* indexer,
                                                    const char* provider_id);
};

inline constexpr char CLAP_EXT_PRESET_LOAD[] = "clap.preset-load/2";
inline constexpr char CLAP_EXT_PRESET_LOAD_COMPAT[] = "clap.preset-load.draft/2";

// Takes the same location_kind, location and load_key that discovery produced. load_key picks one
// preset where a location holds several, and may be null where it is not needed.
struct clap_plugin_preset_load {
    bool (*from_location)(const clap_plugin* plugin, uint32_t location_kind, const char* location, const char* load_key);
};

// The outcome goes back with the location and key of the request, so the host can match it to the
// preset its browser shows.
struct clap_host_preset_load {
    void (*on_error)(const clap_host* host, uint32_t location_kind, const char* location, const char* load_key,
                     int32_t os_error, const char* msg);
    void (*loaded)(const clap_host* host, uint32_t location_kind, const char* location, const char* load_key);
};

// ---- Extension "clap.remote-controls/2" ----

inline constexpr char CLAP_EXT_REMOTE_CONTROLS[] = "clap.remote-controls/2";
inline constexpr char CLAP_EXT_REMOTE_CONTROLS_COMPAT[] = "clap.remote-controls.draft/2";
inline constexpr uint32_t CLAP_REMOTE_CONTROLS_COUNT = 8;

// Each page offers eight places for hardware knobs. The places keep their positions, so an empty
// one needs CLAP_INVALID_ID; a 0 there would refer to the parameter with id 0.
struct clap_remote_controls_page {
    char section_name[CLAP_NAME_SIZE];
    clap_id page_id;
    char page_name[CLAP_NAME_SIZE];
    clap_id param_ids[CLAP_REMOTE_CONTROLS_COUNT];  // CLAP_INVALID_ID where a place is empty
    bool is_for_preset;
};

struct clap_plugin_remote_controls {
    uint32_t (*count)(const clap_plugin* plugin);
    bool (*get)(const clap_plugin* plugin, uint32_t page_index, clap_remote_controls_page* page);
};

// ---- Layout pins (x86_64, LP64) ----

#if defined(__x86_64__) || defined(_M_X64) || defined(__aarch64__)
#define KV_ABI_AT(T, f, off) static_assert(offsetof(T, f) == (off), #T "." #f " offset")
// #T turns the type name into text, so a failed pin reads, for example, "clap_version size" in the
// build log.
#define KV_ABI_SIZE(T, n) static_assert(sizeof(T) == (n), #T " size")

KV_ABI_SIZE(clap_version, 12);

KV_ABI_SIZE(clap_host, 88);
KV_ABI_AT(clap_host, host_data, 16);
KV_ABI_AT(clap_host, name, 24);
KV_ABI_AT(clap_host, version, 48);
KV_ABI_AT(clap_host, get_extension, 56);
KV_ABI_AT(clap_host, request_callback, 80);

KV_ABI_SIZE(clap_event_header, 16);
KV_ABI_AT(clap_event_header, time, 4);
KV_ABI_AT(clap_event_header, space_id, 8);
KV_ABI_AT(clap_event_header, type, 10);
KV_ABI_AT(clap_event_header, flags, 12);

// Two holes make up this size: 4 bytes after param_id, which ends at 20, and 6 after key, which
// ends at 42. The last field begins at 48 and adds 8.
KV_ABI_SIZE(clap_event_param_value, 56);
KV_ABI_AT(clap_event_param_value, param_id, 16);
KV_ABI_AT(clap_event_param_value, cookie, 24);
KV_ABI_AT(clap_event_param_value, note_id, 32);
KV_ABI_AT(clap_event_param_value, port_index, 36);
KV_ABI_AT(clap_event_param_value, channel, 38);
KV_ABI_AT(clap_event_param_value, key, 40);
KV_ABI_AT(clap_event_param_value, value, 48);

// No member needs more than 4-byte alignment, so nothing is added at the end, and header.size is
// 20 for this event, not 24.
KV_ABI_SIZE(clap_event_param_gesture, 20);
KV_ABI_AT(clap_event_param_gesture, param_id, 16);

KV_ABI_SIZE(clap_event_transport, 104);
KV_ABI_AT(clap_event_transport, flags, 16);
KV_ABI_AT(clap_event_transport, song_pos_beats, 24);
KV_ABI_AT(clap_event_transport, tempo, 40);
KV_ABI_AT(clap_event_transport, bar_start, 88);
KV_ABI_AT(clap_event_transport, bar_number, 96);
KV_ABI_AT(clap_event_transport, tsig_num, 100);
KV_ABI_AT(clap_event_transport, tsig_denom, 102);

KV_ABI_SIZE(clap_input_events, 24);
KV_ABI_AT(clap_input_events, size, 8);
KV_ABI_AT(clap_input_events, get, 16);
KV_ABI_SIZE(clap_output_events, 16);
KV_ABI_AT(clap_output_events, try_push, 8);

// 256 + 4 + 256 + 8 * 4 = 548 puts is_for_preset there, and its single byte is padded to the next
// multiple of 4.
KV_ABI_SIZE(clap_remote_controls_page, 552);
KV_ABI_AT(clap_remote_controls_page, page_id, 256);
KV_ABI_AT(clap_remote_controls_page, page_name, 260);
KV_ABI_AT(clap_remote_controls_page, param_ids, 516);
KV_ABI_AT(clap_remote_controls_page, is_for_preset, 548);
KV_ABI_SIZE(clap_plugin_remote_controls, 16);

KV_ABI_SIZE(clap_audio_buffer, 32);
KV_ABI_AT(clap_audio_buffer, data64, 8);
KV_ABI_AT(clap_audio_buffer, channel_count, 16);
KV_ABI_AT(clap_audio_buffer, latency, 20);
KV_ABI_AT(clap_audio_buffer, constant_mask, 24);

KV_ABI_SIZE(clap_process, 64);
KV_ABI_AT(clap_process, frames_count, 8);
KV_ABI_AT(clap_process, transport, 16);
KV_ABI_AT(clap_process, audio_inputs, 24);
KV_ABI_AT(clap_process, audio_outputs, 32);
KV_ABI_AT(clap_process, audio_inputs_count, 40);
KV_ABI_AT(clap_process, audio_outputs_count, 44);
KV_ABI_AT(clap_process, in_events, 48);
KV_ABI_AT(clap_process, out_events, 56);

KV_ABI_SIZE(clap_plugin_descriptor, 88);
KV_ABI_AT(clap_plugin_descriptor, id, 16);
KV_ABI_AT(clap_plugin_descriptor, name, 24);
KV_ABI_AT(clap_plugin_descriptor, vendor, 32);
KV_ABI_AT(clap_plugin_descriptor, url, 40);
KV_ABI_AT(clap_plugin_descriptor, manual_url, 48);
KV_ABI_AT(clap_plugin_descriptor, support_url, 56);
KV_ABI_AT(clap_plugin_descriptor, version, 64);
KV_ABI_AT(clap_plugin_descriptor, description, 72);
KV_ABI_AT(clap_plugin_descriptor, features, 80);

KV_ABI_SIZE(clap_plugin, 96);
KV_ABI_AT(clap_plugin, plugin_data, 8);
KV_ABI_AT(clap_plugin, init, 16);
KV_ABI_AT(clap_plugin, destroy, 24);
KV_ABI_AT(clap_plugin, activate, 32);
KV_ABI_AT(clap_plugin, deactivate, 40);
KV_ABI_AT(clap_plugin, start_processing, 48);
KV_ABI_AT(clap_plugin, stop_processing, 56);
KV_ABI_AT(clap_plugin, reset, 64);
KV_ABI_AT(clap_plugin, process, 72);
KV_ABI_AT(clap_plugin, get_extension, 80);
KV_ABI_AT(clap_plugin, on_main_thread, 88);

KV_ABI_SIZE(clap_plugin_factory, 24);
KV_ABI_AT(clap_plugin_factory, get_plugin_descriptor, 8);
KV_ABI_AT(clap_plugin_factory, create_plugin, 16);

KV_ABI_SIZE(clap_plugin_entry, 40);
KV_ABI_AT(clap_plugin_entry, init, 16);
KV_ABI_AT(clap_plugin_entry, deinit, 24);
KV_ABI_AT(clap_plugin_entry, get_factory, 32);

KV_ABI_SIZE(clap_istream, 16);
KV_ABI_AT(clap_istream, read, 8);
KV_ABI_SIZE(clap_ostream, 16);
KV_ABI_AT(clap_ostream, write, 8);

// The name starts at 16 and the module at 16 + 256 = 272, which ends at 1296. That is a multiple
// of 8, so the three doubles follow without a gap and end at 1320.
KV_ABI_SIZE(clap_param_info, 1320);
KV_ABI_AT(clap_param_info, flags, 4);
KV_ABI_AT(clap_param_info, cookie, 8);
KV_ABI_AT(clap_param_info, name, 16);
KV_ABI_AT(clap_param_info, module, 272);
KV_ABI_AT(clap_param_info, min_value, 1296);
KV_ABI_AT(clap_param_info, max_value, 1304);
KV_ABI_AT(clap_param_info, default_value, 1312);

KV_ABI_SIZE(clap_plugin_params, 48);
KV_ABI_AT(clap_plugin_params, flush, 40);
KV_ABI_SIZE(clap_host_params, 24);
KV_ABI_AT(clap_host_params, request_flush, 16);

KV_ABI_SIZE(clap_plugin_state, 16);

// in_place_pair ends at 284, but the pointer in the record demands 8-byte alignment, so 4 bytes
// are added at the end. Arrays of this record depend on it.
KV_ABI_SIZE(clap_audio_port_info, 288);
KV_ABI_AT(clap_audio_port_info, name, 4);
KV_ABI_AT(clap_audio_port_info, flags, 260);
KV_ABI_AT(clap_audio_port_info, channel_count, 264);
KV_ABI_AT(clap_audio_port_info, port_type, 272);
KV_ABI_AT(clap_audio_port_info, in_place_pair, 280);
KV_ABI_SIZE(clap_plugin_audio_ports, 16);

KV_ABI_SIZE(clap_audio_port_configuration_request, 32);
KV_ABI_AT(clap_audio_port_configuration_request, port_index, 4);
KV_ABI_AT(clap_audio_port_configuration_request, channel_count, 8);
KV_ABI_AT(clap_audio_port_configuration_request, port_type, 16);
KV_ABI_AT(clap_audio_port_configuration_request, port_details, 24);
KV_ABI_SIZE(clap_plugin_configurable_audio_ports, 16);

KV_ABI_SIZE(clap_plugin_latency, 8);

KV_ABI_SIZE(clap_window, 16);
KV_ABI_AT(clap_window, x11, 8);
KV_ABI_SIZE(clap_gui_resize_hints, 12);
KV_ABI_AT(clap_gui_resize_hints, preserve_aspect_ratio, 2);
KV_ABI_AT(clap_gui_resize_hints, aspect_ratio_width, 4);
KV_ABI_AT(clap_gui_resize_hints, aspect_ratio_height, 8);
// Fifteen function pointers of 8 bytes each. Leaving one out or swapping two would make the host
// call the wrong function, but a swap of equal-sized pointers shows up only where an offset is
// pinned too.
KV_ABI_SIZE(clap_plugin_gui, 120);
KV_ABI_AT(clap_plugin_gui, set_parent, 80);
KV_ABI_AT(clap_plugin_gui, hide, 112);
KV_ABI_SIZE(clap_host_gui, 40);

KV_ABI_SIZE(clap_plugin_timer_support, 8);
KV_ABI_SIZE(clap_host_timer_support, 16);

KV_ABI_SIZE(clap_universal_plugin_id, 16);
KV_ABI_SIZE(clap_preset_discovery_metadata_receiver, 88);
KV_ABI_AT(clap_preset_discovery_metadata_receiver, begin_preset, 16);
KV_ABI_AT(clap_preset_discovery_metadata_receiver, set_description, 56);
KV_ABI_AT(clap_preset_discovery_metadata_receiver, add_extra_info, 80);
KV_ABI_SIZE(clap_preset_discovery_filetype, 24);
KV_ABI_SIZE(clap_preset_discovery_location, 32);
KV_ABI_AT(clap_preset_discovery_location, kind, 16);
KV_ABI_AT(clap_preset_discovery_location, location, 24);
KV_ABI_SIZE(clap_preset_discovery_soundpack, 64);
KV_ABI_SIZE(clap_preset_discovery_provider_descriptor, 40);
KV_ABI_AT(clap_preset_discovery_provider_descriptor, id, 16);
KV_ABI_SIZE(clap_preset_discovery_provider, 48);
KV_ABI_AT(clap_preset_discovery_provider, get_metadata, 32);
KV_ABI_SIZE(clap_preset_discovery_indexer, 88);
KV_ABI_AT(clap_preset_discovery_indexer, indexer_data, 48);
KV_ABI_AT(clap_preset_discovery_indexer, declare_location, 64);
KV_ABI_SIZE(clap_preset_discovery_factory, 24);
KV_ABI_SIZE(clap_plugin_preset_load, 8);
KV_ABI_SIZE(clap_host_preset_load, 16);

#undef KV_ABI_AT
#undef KV_ABI_SIZE
#endif
