/* quor's C API: load patch bundles, run a patch or a composition, and read
 * its outputs as rows of doubles or as JSON text.
 *
 * Handles are opaque. A host is opened on a plug-in path; patches and
 * compositions are made from it. Each of them holds its host: releasing the
 * host gives up the caller's handle (which must not be used again), and the
 * host itself goes with the last patch or composition made from it, so they
 * may be released in any order.
 * Each handle belongs to the thread that made it: a call from another thread
 * answers QUOR_WRONG_THREAD and changes nothing. Releasing is allowed from
 * any thread. Evaluations of hosts in process run one at a time; isolated
 * hosts on different threads run in parallel.
 *
 * Every call that can fail answers a quor_status and keeps a message in the
 * handle it was given (for a create or open call: the host, or the new host
 * itself), readable until the next call on that handle. Values are checked,
 * clamped and converted exactly as the quor command line does, with its
 * messages; clamping leaves warnings, readable until the next call that sets
 * or evaluates. An evaluation leaves the warnings of its frame, in the words
 * of `quor eval` and `quor run --time T`: an output holding NaN or an
 * infinity, a patch given structures of unequal member counts.
 *
 * Strings are UTF-8 and NUL-terminated. Strings and pointers answered by the
 * API belong to the handle they came from.
 *
 * Bundles run in the caller's process: a bundle that crashes or calls exit
 * takes the caller with it. A host opened with quor_host_open_isolated
 * evaluates in a worker process instead, and answers a crash as an
 * evaluation error.
 */
#ifndef QUOR_QUOR_H
#define QUOR_QUOR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QUOR_C_API __attribute__((visibility("default")))
#else
#define QUOR_C_API
#endif

/* The version of this interface; a higher minor adds calls only. */
#define QUOR_C_API_VERSION_MAJOR 1
#define QUOR_C_API_VERSION_MINOR 2

typedef enum quor_status {
    QUOR_OK = 0,
    QUOR_USAGE_ERROR = 1,      /* bad input: an unknown patch or port, a bad value, an unreadable file */
    QUOR_EVALUATION_ERROR = 2, /* a patch failed to evaluate, or published nothing */
    QUOR_WRONG_THREAD = 3,     /* the handle belongs to another thread */
    QUOR_NOT_ROWS = 4,         /* the output is not rows of numbers: read it as JSON */
    QUOR_OUT_OF_MEMORY = 5,
    QUOR_INTERNAL_ERROR = 6
} quor_status;

typedef struct quor_host quor_host;
typedef struct quor_patch quor_patch;
typedef struct quor_composition quor_composition;

/* The release, "0.2.0", and the interface version as major * 1000 + minor. */
QUOR_C_API const char* quor_version(void);
QUOR_C_API int quor_api_version(void);

/* A short English phrase for a status: "success", "usage error",
 * "evaluation error", "wrong thread", "not rows of numbers", "out of
 * memory", "internal error"; "unknown status" for any other value. The
 * string is static: never freed, the same on every call. Since 1.2. */
QUOR_C_API const char* quor_status_string(quor_status status);

/* ---- Host ---- */

/* Opens a host on plugin_path: colon-separated folders or bundle files,
 * exactly those. NULL or "" takes QUOR_PLUGIN_PATH followed by the installed
 * plug-in folder beside the library, else that folder alone. *host is set even on failure (NULL only when out of memory), so
 * the message can be read; release it in every case. */
QUOR_C_API quor_status quor_host_open(const char* plugin_path, quor_host** host);
/* As quor_host_open, but the host's patches and compositions are made, set,
 * evaluated and formatted in a worker process, with the same answers, the
 * same messages and the same bytes as in process. When a bundle crashes
 * (or calls exit) the call answers QUOR_EVALUATION_ERROR with a message
 * naming the patch, the call and the signal, "patch \"noise\"
 * (_Quor_PerlinNoise) crashed in execute at time 0.5 with SIGSEGV
 * (segmentation fault); it starts afresh on the next call". The next call
 * starts a new worker, where every live patch and composition is made again
 * with the inputs it was given. Bundles are loaded, and their metadata read,
 * in the caller's process. quor_live_object_count does not count the
 * worker's objects. Since 1.1. */
QUOR_C_API quor_status quor_host_open_isolated(const char* plugin_path, quor_host** host);
/* The longest one call of an isolated host may wait on its worker, in
 * seconds; 0, the default, for no limit. A call that takes longer stops the
 * worker and answers QUOR_EVALUATION_ERROR naming the call under way,
 * "patch \"slow\" (Slow) hung in execute at time 0: no answer within 2 s,
 * so it was stopped; it starts afresh on the next call". On a host that
 * evaluates in process it answers QUOR_USAGE_ERROR: such a call cannot be
 * stopped. Since 1.2. */
QUOR_C_API quor_status quor_host_set_time_limit(quor_host* host, double seconds);
QUOR_C_API void quor_host_release(quor_host* host);
/* The message of the last call that failed, else "". */
QUOR_C_API const char* quor_host_message(const quor_host* host);
/* Warnings about bundles that were skipped while loading. */
QUOR_C_API size_t quor_host_warning_count(const quor_host* host);
QUOR_C_API const char* quor_host_warning(const quor_host* host, size_t index);

/* Called with each warning a call leaves on the host or on a patch or
 * composition made from it, in the order the handle keeps them, on the
 * thread that made the call and before the call returns, with no lock
 * held, so it may call quor again. warning is valid during the call only.
 * The warnings are kept in the handle as well. NULL turns it off; the
 * bundle warnings of quor_host_open come before a callback can be set, so
 * read them with quor_host_warning. Since 1.2. */
typedef void (*quor_warning_callback)(void* user_data, const char* warning);
QUOR_C_API quor_status quor_host_set_warning_callback(quor_host* host, quor_warning_callback callback,
                                                      void* user_data);

typedef enum quor_port_kind {
    QUOR_PORT_INDEX = 0,
    QUOR_PORT_NUMBER = 1,
    QUOR_PORT_STRUCTURE_IN = 2,
    QUOR_PORT_STRUCTURE_OUT = 3,
    QUOR_PORT_INDEX_OUT = 4,  /* an index the patch publishes */
    QUOR_PORT_NUMBER_OUT = 5  /* a number the patch publishes */
} quor_port_kind;

typedef struct quor_patch_info {
    const char* display_name; /* "_Quor_PerlinNoise" */
    const char* class_name;   /* "_Quor_PerlinNoisePlugIn" */
    const char* bundle_name;
    const char* description;
    size_t port_count;
} quor_patch_info;

typedef struct quor_port_info {
    const char* key;          /* "inputSeed" */
    const char* display_name; /* "Seed" */
    quor_port_kind kind;
    int has_default, has_minimum, has_maximum;
    double default_value, minimum, maximum;
    size_t menu_count;
    const char* const* menu_items; /* menu_count labels; index i selects item i */
} quor_port_info;

QUOR_C_API size_t quor_host_patch_count(const quor_host* host);
/* Patch index is below quor_host_patch_count, port below its port_count;
 * otherwise QUOR_USAGE_ERROR. */
QUOR_C_API quor_status quor_host_patch_info(quor_host* host, size_t patch, quor_patch_info* info);
QUOR_C_API quor_status quor_host_port_info(quor_host* host, size_t patch, size_t port, quor_port_info* info);

/* ---- A patch, as `quor eval` runs it ---- */

/* name: class name or display name. *patch is NULL on failure; the message is
 * in the host. */
QUOR_C_API quor_status quor_patch_create(quor_host* host, const char* name, quor_patch** patch);
QUOR_C_API void quor_patch_release(quor_patch* patch);
QUOR_C_API const char* quor_patch_message(const quor_patch* patch);
QUOR_C_API size_t quor_patch_warning_count(const quor_patch* patch);
QUOR_C_API const char* quor_patch_warning(const quor_patch* patch, size_t index);

/* Ports by key or display name. set_text reads VALUE as the command line
 * reads PORT=VALUE: a number, an index or menu label, inline JSON or @FILE. */
QUOR_C_API quor_status quor_patch_set_number(quor_patch* patch, const char* port, double value);
QUOR_C_API quor_status quor_patch_set_index(quor_patch* patch, const char* port, uint64_t value);
QUOR_C_API quor_status quor_patch_set_text(quor_patch* patch, const char* port, const char* value);
/* A JSON value, read as a constant in a composition file. */
QUOR_C_API quor_status quor_patch_set_json(quor_patch* patch, const char* port, const char* json);
/* A structure input from rows of doubles: count members of width numbers,
 * member i at values[i * width]. Width 1 gives numbers, width 3 points
 * under X, Y and Z: the same input, bit for bit, as quor_patch_set_json
 * of [1, 2] or [{"X": 1, "Y": 2, "Z": 3}, ...], at the cost of one copy.
 * The numbers are copied; values may be freed on return. NaN and the
 * infinities are kept. The input reads back as points under X, Y and Z.
 * QUOR_USAGE_ERROR for another width, values NULL with count above 0, or a
 * port that is not a structure input, changing nothing; QUOR_OUT_OF_MEMORY
 * leaves the input empty. On an isolated host the rows travel to the
 * worker as JSON. Since 1.2. */
QUOR_C_API quor_status quor_patch_set_rows(quor_patch* patch, const char* port, const double* values, size_t count,
                                           size_t width);

/* The value an input holds now: the value set (as clamped), else the
 * default. _number reads a number or an index port (an index as a double),
 * _index an index port exactly; _json any input (a structure never set is
 * null); _rows a structure input of numbers or points, as the output calls
 * read them (QUOR_NOT_ROWS otherwise). Strings and rows stay valid until the
 * next call on the patch that sets, evaluates or reads an input, or its
 * release. QUOR_USAGE_ERROR for the output port, and on an isolated host,
 * whose inputs stay in its worker. Since 1.2. */
QUOR_C_API quor_status quor_patch_input_number(quor_patch* patch, const char* port, double* value);
QUOR_C_API quor_status quor_patch_input_index(quor_patch* patch, const char* port, uint64_t* value);
QUOR_C_API quor_status quor_patch_input_json(quor_patch* patch, const char* port, const char** json, size_t* length);
QUOR_C_API quor_status quor_patch_input_rows(quor_patch* patch, const char* port, size_t* count, size_t* width,
                                             const double** rows);

/* Runs the patch at time (seconds, finite). */
QUOR_C_API quor_status quor_patch_evaluate(quor_patch* patch, double time);

/* The last output as rows: *count members of *width doubles each, member i
 * at (*rows)[i * width]; a point member's numbers in key order (X, Y, Z),
 * members and numbers in the order the JSON lists them. Any structure whose
 * members are all numbers, or all points of numbers under the same keys,
 * gives rows, however the bundle built it. Valid until the next evaluate or
 * release. QUOR_NOT_ROWS for a structure of other members, with a message
 * saying why. */
QUOR_C_API quor_status quor_patch_output_rows(quor_patch* patch, size_t* count, size_t* width, const double** rows);
/* The last output as JSON text, the same bytes `quor eval --format json`
 * writes (without the final line break). Valid as the rows are. */
QUOR_C_API quor_status quor_patch_output_json(quor_patch* patch, const char** json, size_t* length);

/* ---- A composition, as `quor run` runs it ---- */

/* *composition is NULL on failure; the message is in the host. source names
 * a text in messages (NULL: "composition"); its "@FILE" constants are read
 * relative to the working folder. */
QUOR_C_API quor_status quor_composition_open_file(quor_host* host, const char* path, quor_composition** composition);
QUOR_C_API quor_status quor_composition_open_string(quor_host* host, const char* json, const char* source,
                                                    quor_composition** composition);
QUOR_C_API void quor_composition_release(quor_composition* composition);
QUOR_C_API const char* quor_composition_message(const quor_composition* composition);
QUOR_C_API size_t quor_composition_warning_count(const quor_composition* composition);
QUOR_C_API const char* quor_composition_warning(const quor_composition* composition, size_t index);

/* Replaces the constant of "patch.port" as if the file gave it, and starts
 * the patches afresh. On failure the composition stays as it was. */
QUOR_C_API quor_status quor_composition_set_number(quor_composition* composition, const char* patch_port, double value);
QUOR_C_API quor_status quor_composition_set_index(quor_composition* composition, const char* patch_port,
                                                  uint64_t value);
/* A menu label or other text constant. */
QUOR_C_API quor_status quor_composition_set_label(quor_composition* composition, const char* patch_port,
                                                  const char* label);
QUOR_C_API quor_status quor_composition_set_json(quor_composition* composition, const char* patch_port,
                                                 const char* json);
/* As quor_patch_set_rows, as the constant of "patch.port"; the
 * composition is checked and starts afresh as for the other setters. Since
 * 1.2. */
QUOR_C_API quor_status quor_composition_set_rows(quor_composition* composition, const char* patch_port,
                                                 const double* values, size_t count, size_t width);

/* The patches, in the composition's order: *name is the patch's name in
 * the composition ("mix"), info its class as quor_host_patch_info gives it;
 * ports as quor_host_port_info gives them. Strings live as long as the
 * composition. On an isolated host the patches are read in the caller's
 * process from the same source (their classes only; no bundle code runs),
 * except from standard input. QUOR_USAGE_ERROR for an index out of range.
 * Since 1.2. */
QUOR_C_API size_t quor_composition_patch_count(const quor_composition* composition);
QUOR_C_API quor_status quor_composition_patch_info(quor_composition* composition, size_t patch, const char** name,
                                                   quor_patch_info* info);
QUOR_C_API quor_status quor_composition_port_info(quor_composition* composition, size_t patch, size_t port,
                                                  quor_port_info* info);
/* The input "patch.port" as its patch holds it: its constant, else its
 * default, or after a frame the value its wire carried in; read as the
 * patch calls read an input. Valid until the next call on the composition
 * that sets, evaluates or reads an input. Not on an isolated host. Since
 * 1.2. */
QUOR_C_API quor_status quor_composition_input_json(quor_composition* composition, const char* patch_port,
                                                   const char** json, size_t* length);
QUOR_C_API quor_status quor_composition_input_rows(quor_composition* composition, const char* patch_port,
                                                   size_t* count, size_t* width, const double** rows);

QUOR_C_API quor_status quor_composition_evaluate(quor_composition* composition, double time);

/* The published outputs, "mix.Result", in the composition's order. */
QUOR_C_API size_t quor_composition_output_count(const quor_composition* composition);
QUOR_C_API const char* quor_composition_output_name(const quor_composition* composition, size_t output);
/* As the patch calls; the JSON is the output's value in the record that
 * `quor run --format json` writes. */
QUOR_C_API quor_status quor_composition_output_rows(quor_composition* composition, size_t output, size_t* count,
                                                    size_t* width, const double** rows);
QUOR_C_API quor_status quor_composition_output_json(quor_composition* composition, size_t output, const char** json,
                                                    size_t* length);
/* A number or index output's value: as a double (an index exactly, up to
 * 2^53), or an index output as it is. QUOR_USAGE_ERROR for a structure
 * output, and from quor_composition_output_index for a number output.
 * Since 1.2. */
QUOR_C_API quor_status quor_composition_output_number(quor_composition* composition, size_t output, double* value);
QUOR_C_API quor_status quor_composition_output_index(quor_composition* composition, size_t output,
                                                     uint64_t* value);

/* The frame times of `quor run --duration D --fps F`: frame k at k / fps
 * while below duration. Writes up to capacity times and sets *count to the
 * number of frames (call with capacity 0 to learn it). Messages go nowhere:
 * a bad duration or fps answers QUOR_USAGE_ERROR. */
QUOR_C_API quor_status quor_frame_times(double duration, double fps, double* times, size_t capacity, size_t* count);

/* Objects alive in the process, for leak checks. */
QUOR_C_API size_t quor_live_object_count(void);

#ifdef __cplusplus
}
#endif

#endif /* QUOR_QUOR_H */
