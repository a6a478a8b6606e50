/* The C API as a C program meets it: values equal the quor command line's
 * bit for bit, errors carry its messages, rows stay valid until the next
 * evaluation, nothing leaks, and handles refuse other threads.
 * Run with one case name as the argument. */
#define _POSIX_C_SOURCE 200809L

#include <math.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "quor/quor.h"

/* Failed checks of the case that runs. CHECK only adds to it, so one run can report several
   failures, and main turns a count other than 0 into exit status 1. */
static int failures = 0;

/* Reports the failed condition with its place and goes on. Code after a CHECK therefore runs even
   when it failed, which is why some loops below test a count again before they index with it. The
   do and while make the macro a single statement, so it can stand as the body of an if or a for. */
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

/* For a step that the rest of the case depends on: a failure is reported and ends the case. The
   return has no value, so this works only inside a function returning void. handle_message is
   evaluated after the call and only on failure, so it reads the message that this very call left
   on the handle. */
#define CHECK_OK(call, handle_message)                                                                          \
    do {                                                                                                        \
        quor_status s_ = (call);                                                                                \
        if (s_ != QUOR_OK) {                                                                                    \
            fprintf(stderr, "%s:%d: %s answered %d: %s\n", __FILE__, __LINE__, #call, (int)s_, handle_message); \
            ++failures;                                                                                         \
            return;                                                                                             \
        }                                                                                                       \
    } while (0)

/* Everything a shell command writes (stdout and stderr), owned by the caller. */
static char* runShell(const char* command) {
    /* The pipe carries the command's standard output. Its error output joins in only where the
       command redirects it, so callers choose with "2>&1" whether warnings and errors are part of
       what they compare. */
    FILE* pipe = popen(command, "r");
    size_t size = 0, capacity = 4096;
    char* out = malloc(capacity);
    if (pipe == NULL || out == NULL) abort();
    for (;;) {
        /* Doubles the buffer when less than 2048 bytes are free. The first read can take 4095 of
           the 4096 bytes, which leaves 1 free, so the next round grows the buffer to 8192 before
           it reads again. */
        if (capacity - size < 2048) {
            capacity *= 2;
            out = realloc(out, capacity);
            if (out == NULL) abort();
        }
        /* One byte less than the free space is asked for, which keeps room for the terminating
           zero written after the loop. */
        size_t n = fread(out + size, 1, capacity - size - 1, pipe);
        if (n == 0) break;
        size += n;
    }
    out[size] = '\0';
    pclose(pipe);
    return out;
}

/* The numbers of a JSON text in order (strings skipped). */
static size_t jsonNumbers(const char* json, double* out, size_t capacity) {
    size_t n = 0;
    for (const char* p = json; *p != '\0';) {
        if (*p == '"') {
            /* Skips to the closing quote, so digits inside a key or a string are not counted. A
               backslash takes the next character with it, so an escaped quote does not end the
               string early. */
            for (++p; *p != '\0' && *p != '"'; ++p)
                if (*p == '\\' && p[1] != '\0') ++p;
            if (*p == '"') ++p;
        } else if (*p == '-' || (*p >= '0' && *p <= '9')) {
            char* end = NULL;
            double v = strtod(p, &end);
            /* Numbers past the capacity are counted but not stored. The caller compares the count
               with the one it expects, so a text with too many numbers shows up as a mismatch
               instead of overrunning the array. */
            if (n < capacity) out[n] = v;
            ++n;
            /* strtod has read the whole number with its fraction and exponent, so 1e-05 counts as
               one number and not as two. */
            p = end;
        } else {
            ++p;
        }
    }
    return n;
}

/* Compares representations, not values: 0.0 and -0.0 differ here although == calls them equal, and
   a NaN matches a NaN with the same bits. */
static int sameBits(double a, double b) { return memcmp(&a, &b, sizeof a) == 0; }

/* With QUOR_TEST_ISOLATED set, every case runs on an isolated host, whose
 * answers must be the same. */
static quor_host* openHost(void) {
    quor_host* host = NULL;
    quor_status s = getenv("QUOR_TEST_ISOLATED") != NULL ? quor_host_open_isolated(getenv("QUOR_PLUGIN_PATH"), &host)
                                                          : quor_host_open(getenv("QUOR_PLUGIN_PATH"), &host);
    /* A failed open still hands back a handle, and the message is read from it. Without a host no
       case can go on, so the process ends here with status 1 instead of counting a failure. */
    if (s != QUOR_OK) {
        fprintf(stderr, "cannot open the host: %s\n", quor_host_message(host));
        exit(1);
    }
    return host;
}

/* Rows, JSON and `quor eval --format json` agree for a table of inputs,
 * and the defaults case equals its golden value. */
static void patch_matches_eval(void) {
    /* The same text drives both sides: it is split into single settings for the API and pasted
       whole into the command line. The cases cover the smallest and largest octave counts, a
       negative minimum, times other than 0 and 2000 rows. */
    static const struct {
        const char* args; /* as on the command line */
        double time;
    } cases[] = {
        {"Seed=1 Frequency=1 Octaves=1 Iterations=6 Min=0 Max=1", 0.0},
        {"Seed=42 Frequency=2.5 Octaves=4 Iterations=8 Min=-1 Max=1", 3.25},
        {"Seed=7 Frequency=0.75 Octaves=10 Iterations=5 Min=0 Max=100", 1234.5},
        {"Seed=1047 Octaves=10 Iterations=2000", 0.0},
    };
    quor_host* host = openHost();
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        quor_patch* patch = NULL;
        CHECK_OK(quor_patch_create(host, "_Quor_PerlinNoise", &patch), quor_host_message(host));
        char args[256];
        /* strtok writes zeros into the text it splits, and the table is constant and needed again
           for the command, so the split works on a copy. */
        strcpy(args, cases[c].args);
        for (char* token = strtok(args, " "); token != NULL; token = strtok(NULL, " ")) {
            /* Cutting at the equals sign turns "Seed=42" into the port name "Seed" and, one
               character on, the value "42". */
            char* eq = strchr(token, '=');
            *eq = '\0';
            CHECK_OK(quor_patch_set_text(patch, token, eq + 1), quor_patch_message(patch));
        }
        CHECK_OK(quor_patch_evaluate(patch, cases[c].time), quor_patch_message(patch));
        size_t count = 0, width = 0, length = 0;
        const double* rows = NULL;
        const char* json = NULL;
        /* The rows are taken before the JSON and read after it, so the comparison below also needs
           them to survive the call for the JSON. Both describe the one evaluation above. */
        CHECK_OK(quor_patch_output_rows(patch, &count, &width, &rows), quor_patch_message(patch));
        CHECK_OK(quor_patch_output_json(patch, &json, &length), quor_patch_message(patch));
        CHECK(width == 3);
        CHECK(strlen(json) == length);

        char command[1024];
        /* 17 significant digits are enough for a double to read back with the same bits, so the
           command evaluates at exactly the time given to the API. With the error output merged in,
           an unexpected warning makes the comparison fail. */
        snprintf(command, sizeof command, "'%s' eval _Quor_PerlinNoise %s --time %.17g --format json 2>&1", QUOR_BINARY,
                 cases[c].args, cases[c].time);
        char* cli = runShell(command);
        /* The command must print the JSON, one newline and nothing more. The first part compares
           length bytes; the second checks that only the newline is left. */
        CHECK(strncmp(cli, json, length) == 0 && strcmp(cli + length, "\n") == 0);
        free(cli);

        /* Every member is {"X": x, "Y": y, "Z": z} under its key. */
        double* numbers = malloc(sizeof(double) * 3 * count);
        /* The keys are strings and are skipped, so three numbers for each point remain, in the
           order of the rows. Number i of the text is then rows[i]. */
        CHECK(jsonNumbers(json, numbers, 3 * count) == 3 * count);
        for (size_t i = 0; i < 3 * count; ++i) CHECK(sameBits(rows[i], numbers[i]));
        /* Rows lie one after another with three numbers each, so rows[0] is the X of the first
           point and rows[5], which is 1 * 3 + 2, the Z of the second. These fixed values catch a
           change that shifts the API and the command alike. */
        if (c == 0) CHECK(sameBits(rows[0], 0.5852920413017273) && sameBits(rows[5], 0.42417407035827637));
        free(numbers);
        quor_patch_release(patch);
    }
    quor_host_release(host);
}

/* A composition from a file and from a string equals `quor run`, also after
 * a constant is replaced. */
static void composition_matches_run(void) {
    /* comp stays open and is not evaluated again after its first frame, because its rows are the
       reference that the composition built from text is compared with twice below. */
    quor_host* host = openHost();
    const char* file = QUOR_EXAMPLES_DIR "/blended-noise.json";
    quor_composition* comp = NULL;
    CHECK_OK(quor_composition_open_file(host, file, &comp), quor_host_message(host));
    CHECK(quor_composition_output_count(comp) == 1);
    CHECK(strcmp(quor_composition_output_name(comp, 0), "mix.Result") == 0);
    CHECK_OK(quor_composition_evaluate(comp, 0.5), quor_composition_message(comp));
    const char* json = NULL;
    size_t length = 0;
    CHECK_OK(quor_composition_output_json(comp, 0, &json, &length), quor_composition_message(comp));
    char command[1024];
    snprintf(command, sizeof command, "'%s' run '%s' --time 0.5 --format json 2>&1", QUOR_BINARY, file);
    char* cli = runShell(command);
    /* The run command wraps its outputs in an object that starts with the time. The API answers
       just the value of one output, so this prefix and the closing brace are compared apart from
       it. */
    const char* prefix = "{\"time\": 0.5,\n\"mix.Result\": ";
    CHECK(strncmp(cli, prefix, strlen(prefix)) == 0);
    CHECK(strncmp(cli + strlen(prefix), json, length) == 0 && strcmp(cli + strlen(prefix) + length, "\n}\n") == 0);
    free(cli);

    /* The lerp weight as a label-free number, the operand by its label. */
    const char* text =
        "{\"patches\": {\"a\": {\"class\": \"_Quor_PerlinNoise\", \"inputs\": {\"Seed\": 3, \"Iterations\": 40}},"
        " \"b\": {\"class\": \"_Quor_PerlinNoise\", \"inputs\": {\"Seed\": 4, \"Iterations\": 40}},"
        " \"m\": {\"class\": \"_Quor_MATH_3DStructure\", \"inputs\": {\"Operand\": \"+\"}}},"
        " \"wires\": [{\"from\": \"a.Perlin Structure\", \"to\": \"m.Structure_A\"},"
        " {\"from\": \"b.outputStructure\", \"to\": \"m.inputStructureB\"}]}";
    quor_composition* inline_comp = NULL;
    CHECK_OK(quor_composition_open_string(host, text, "inline", &inline_comp), quor_host_message(host));
    /* The setters by label, number, index and JSON are each used at least once. The order matters
       little to the result, but leaving one of them out would leave a constant that differs from
       the example file, and the rows would no longer match. */
    CHECK_OK(quor_composition_set_label(inline_comp, "m.Operand", "lerp"), quor_composition_message(inline_comp));
    CHECK_OK(quor_composition_set_number(inline_comp, "m.Lerp position", 0.25), quor_composition_message(inline_comp));
    /* The index setter with a port key: "a.inputSeed" reaches the port that the JSON text calls
       "Seed". */
    CHECK_OK(quor_composition_set_index(inline_comp, "a.inputSeed", 7), quor_composition_message(inline_comp));
    CHECK_OK(quor_composition_set_json(inline_comp, "b.Seed", "8"), quor_composition_message(inline_comp));
    CHECK_OK(quor_composition_set_json(inline_comp, "a.Iterations", "200"), quor_composition_message(inline_comp));
    CHECK_OK(quor_composition_set_json(inline_comp, "b.Iterations", "200"), quor_composition_message(inline_comp));
    CHECK_OK(quor_composition_set_json(inline_comp, "a.Octaves", "4"), quor_composition_message(inline_comp));
    CHECK_OK(quor_composition_set_json(inline_comp, "b.Octaves", "4"), quor_composition_message(inline_comp));
    CHECK_OK(quor_composition_set_number(inline_comp, "a.Frequency", 0.05), quor_composition_message(inline_comp));
    CHECK_OK(quor_composition_set_number(inline_comp, "b.Frequency", 0.05), quor_composition_message(inline_comp));
    /* The same time as comp was evaluated at. The noise depends on time, so another value would
       give other rows. */
    CHECK_OK(quor_composition_evaluate(inline_comp, 0.5), quor_composition_message(inline_comp));
    /* Now the same patches as the example file. */
    size_t count = 0, width = 0, count2 = 0, width2 = 0;
    const double *rows = NULL, *rows2 = NULL;
    CHECK_OK(quor_composition_output_rows(comp, 0, &count, &width, &rows), quor_composition_message(comp));
    CHECK_OK(quor_composition_output_rows(inline_comp, 0, &count2, &width2, &rows2),
             quor_composition_message(inline_comp));
    /* 200 is the Iterations set above. The shapes are checked first because the next line reads
       count * width numbers from both. */
    CHECK(count == 200 && width == 3 && count2 == count && width2 == width);
    CHECK(memcmp(rows, rows2, count * width * sizeof(double)) == 0);

    /* A failed set keeps the composition as it was. */
    CHECK(quor_composition_set_label(inline_comp, "m.Operand", "bogus") == QUOR_USAGE_ERROR);
    CHECK(quor_composition_evaluate(inline_comp, 0.5) == QUOR_OK);
    /* The rows are asked for again because the evaluation just made ends the life of the earlier
       ones. comp has not been evaluated since, so rows still holds. */
    CHECK(quor_composition_output_rows(inline_comp, 0, &count2, &width2, &rows2) == QUOR_OK);
    CHECK(memcmp(rows, rows2, count * width * sizeof(double)) == 0);
    quor_composition_release(inline_comp);
    quor_composition_release(comp);
    quor_host_release(host);
}

/* Bad input answers the status and the message the command line prints. */
static void errors_carry_cli_messages(void) {
    /* Each entry pairs one mistake made through the API with the same mistake as command line
       arguments. The last one is quoted for the shell, because its bracket could otherwise be
       taken as a file pattern. */
    static const struct {
        const char* patch;
        const char* port;
        const char* value; /* NULL: only create the patch */
        const char* cli;   /* the same mistake on the command line */
    } cases[] = {
        {"NoSuchPatch", NULL, NULL, "eval NoSuchPatch"},
        {"_Quor_PerlinNoise", "Colour", "1", "eval _Quor_PerlinNoise Colour=1"},
        {"_Quor_PerlinNoise", "Octaves", "abc", "eval _Quor_PerlinNoise Octaves=abc"},
        {"_Quor_PerlinNoise", "Frequency", "1x", "eval _Quor_PerlinNoise Frequency=1x"},
        {"_Quor_MATH_3DStructure", "Operand", "bogus", "eval _Quor_MATH_3DStructure Operand=bogus"},
        {"_Quor_MATH_3DStructure", "Structure_A", "[1,", "eval _Quor_MATH_3DStructure 'Structure_A=[1,'"},
    };
    quor_host* host = openHost();
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        char command[512];
        /* The order of the redirections matters. The error output is first pointed at the pipe,
           and only then is standard output thrown away; the other way round both would be lost and
           the text would be empty. */
        snprintf(command, sizeof command, "'%s' %s 2>&1 >/dev/null", QUOR_BINARY, cases[c].cli);
        char* cli = runShell(command);
        char expected[2048];
        quor_patch* patch = NULL;
        quor_status s = quor_patch_create(host, cases[c].patch, &patch);
        /* When the patch cannot be created there is no patch handle, so the message is on the
           host. For a value that is refused, the message is taken from the patch instead. */
        const char* message = quor_host_message(host);
        if (cases[c].value != NULL) {
            CHECK(s == QUOR_OK);
            s = quor_patch_set_text(patch, cases[c].port, cases[c].value);
            message = quor_patch_message(patch);
        }
        CHECK(s == QUOR_USAGE_ERROR);
        /* The API gives the bare message. The command adds its own name, the word error and a
           newline, and these are put round the message before comparing. */
        snprintf(expected, sizeof expected, "quor: error: %s\n", message);
        if (strcmp(cli, expected) != 0) {
            fprintf(stderr, "case %zu: CLI said \"%s\", the API \"%s\"\n", c, cli, message);
            ++failures;
        }
        free(cli);
        /* In the first case no patch was made and the pointer is NULL, so this line also relies on
           release accepting NULL. */
        quor_patch_release(patch);
    }

    /* A clamped value warns as the command line does. */
    quor_patch* patch = NULL;
    CHECK_OK(quor_patch_create(host, "_Quor_PerlinNoise", &patch), quor_host_message(host));
    /* A value out of range is not an error: the call succeeds, the value is clamped to the port's
       maximum of 10 and one warning is left on the patch. */
    CHECK(quor_patch_set_number(patch, "Octaves", 1000) == QUOR_OK);
    CHECK(quor_patch_warning_count(patch) == 1);
    /* QUOR_BINARY is a string literal, so the compiler joins the pieces into one command. Standard
       output is dropped, which leaves just the warning to compare. */
    char* cli = runShell("'" QUOR_BINARY "' eval _Quor_PerlinNoise Octaves=1000 Iterations=1 2>&1 >/dev/null");
    char expected[1024];
    snprintf(expected, sizeof expected, "quor: warning: %s\n", quor_patch_warning(patch, 0));
    CHECK(strcmp(cli, expected) == 0);
    free(cli);
    /* A time that is not a number is refused before anything is evaluated. The patch therefore
       still has no output, and the request for rows below must fail too. */
    CHECK(quor_patch_evaluate(patch, NAN) == QUOR_USAGE_ERROR);
    size_t count, width;
    const double* rows;
    CHECK(quor_patch_output_rows(patch, &count, &width, &rows) == QUOR_USAGE_ERROR); /* nothing evaluated yet */
    CHECK(quor_patch_set_json(patch, "Seed", "{") == QUOR_USAGE_ERROR);
    /* The message has to name the port, since "{" alone would not tell the caller which value was
       broken. */
    CHECK(strstr(quor_patch_message(patch), "Seed") != NULL);
    CHECK(quor_patch_set_text(patch, NULL, "1") == QUOR_USAGE_ERROR);
    quor_patch_release(patch);

    /* An output holding infinities warns as eval does, until the next evaluation. */
    CHECK_OK(quor_patch_create(host, "_Quor_PerlinNoise", &patch), quor_host_message(host));
    CHECK(quor_patch_set_text(patch, "Iterations", "3") == QUOR_OK);
    /* From -1e308 to 1e308 is a span of 2e308, more than the largest double of about 1.8e308,
       while each end is a finite number that the port accepts. The evaluation succeeds and the
       infinities are reported as a warning. */
    CHECK(quor_patch_set_number(patch, "Min", -1e308) == QUOR_OK);
    CHECK(quor_patch_set_number(patch, "Max", 1e308) == QUOR_OK);
    CHECK(quor_patch_evaluate(patch, 0) == QUOR_OK);
    CHECK(quor_patch_warning_count(patch) == 1);
    cli = runShell("'" QUOR_BINARY "' eval _Quor_PerlinNoise Iterations=3 Min=-1e308 Max=1e308 2>&1 >/dev/null");
    /* The count is checked first, so a missing warning gives "(none)" and a failed comparison
       instead of a NULL handed to the format. */
    snprintf(expected, sizeof expected, "quor: warning: %s\n",
             quor_patch_warning_count(patch) > 0 ? quor_patch_warning(patch, 0) : "(none)");
    CHECK(strcmp(cli, expected) == 0);
    free(cli);
    /* With this maximum the span is finite again. The next evaluation must leave no warning, which
       shows that the old one does not stay on the patch. */
    CHECK(quor_patch_set_number(patch, "Max", 1) == QUOR_OK);
    CHECK(quor_patch_evaluate(patch, 0) == QUOR_OK);
    CHECK(quor_patch_warning_count(patch) == 0);
    quor_patch_release(patch);

    /* A time beyond the range where the noise still moves warns in the words
     * of eval and run (the time named without their "--"), until the next
     * evaluation; the limit itself is quiet. */
    static const struct {
        /* Each time is written twice, as a number for the API and as text in the command, and the
           two must stay equal. -16777216.5 lies just half a second past the limit of 16777216, so
           the negative side is tested close to its edge. */
        int composition;
        double time;
        const char* cli;
    } farTimes[] = {
        {0, 1e10, "eval _Quor_PerlinNoise Iterations=2 --time 1e10"},
        {0, -16777216.5, "eval _Quor_PerlinNoise Iterations=2 --time -16777216.5"},
        {1, 3e38, "run '" QUOR_EXAMPLES_DIR "/blended-noise.json' --time 3e38"},
    };
    for (size_t c = 0; c < sizeof farTimes / sizeof farTimes[0]; ++c) {
        quor_composition* far = NULL;
        patch = NULL;
        if (farTimes[c].composition) {
            CHECK_OK(quor_composition_open_file(host, QUOR_EXAMPLES_DIR "/blended-noise.json", &far),
                     quor_host_message(host));
            CHECK(quor_composition_evaluate(far, farTimes[c].time) == QUOR_OK);
        } else {
            CHECK_OK(quor_patch_create(host, "_Quor_PerlinNoise", &patch), quor_host_message(host));
            CHECK(quor_patch_set_index(patch, "Iterations", 2) == QUOR_OK);
            CHECK(quor_patch_evaluate(patch, farTimes[c].time) == QUOR_OK);
        }
        /* One of the two handles is NULL, depending on the entry, and the warning is read from the
           one that was evaluated. */
        const char* warning = far != NULL ? quor_composition_warning(far, 0) : quor_patch_warning(patch, 0);
        CHECK(warning != NULL && strncmp(warning, "time ", 5) == 0);
        char command[1024];
        snprintf(command, sizeof command, "'%s' %s --format json 2>&1", QUOR_BINARY, farTimes[c].cli);
        cli = runShell(command);
        /* The API's warning begins with "time ", where the command says "--time". The two dashes
           in the format make up that difference. */
        snprintf(expected, sizeof expected, "quor: warning: --%s\n", warning != NULL ? warning : "(none)");
        /* Searches instead of comparing whole texts, because this command's output holds the JSON
           of the frame as well as the warning. */
        if (strstr(cli, expected) == NULL) {
            fprintf(stderr, "far time %zu: CLI said \"%s\", the API \"%s\"\n", c, cli, expected);
            ++failures;
        }
        free(cli);
        if (far != NULL) {
            /* 16777216 is 2 to the power 24 and still within the range. Evaluating exactly there
               must leave no warning, and the earlier one must be gone. The patch branch below
               checks the negative end in the same way. */
            CHECK(quor_composition_evaluate(far, 16777216) == QUOR_OK && quor_composition_warning_count(far) == 0);
            quor_composition_release(far);
        } else {
            CHECK(quor_patch_evaluate(patch, -16777216) == QUOR_OK && quor_patch_warning_count(patch) == 0);
            quor_patch_release(patch);
        }
    }

    /* A patch that raises while evaluating: an evaluation error naming it; a
     * structure of named numbers, stored one by one, reads as rows too. */
    CHECK_OK(quor_patch_create(host, "Test Good", &patch), quor_host_message(host));
    CHECK_OK(quor_patch_set_text(patch, "Mode", "1"), quor_patch_message(patch));
    /* In this mode the patch raises at time -1 and succeeds at time 1 below. A failed evaluation
       thus leaves the handle usable, and the next good one gives an output. */
    CHECK(quor_patch_evaluate(patch, -1) == QUOR_EVALUATION_ERROR);
    cli = runShell("'" QUOR_BINARY "' eval 'Test Good' Mode=1 --time -1 2>&1 >/dev/null");
    snprintf(expected, sizeof expected, "quor: error: %s\n", quor_patch_message(patch));
    /* CHECK would print just the condition, so both texts are written out first when they differ. */
    if (strcmp(cli, expected) != 0) fprintf(stderr, "CLI: %s\nAPI: %s\n", cli, expected);
    CHECK(strcmp(cli, expected) == 0);
    free(cli);
    CHECK(quor_patch_evaluate(patch, 1) == QUOR_OK);
    CHECK(quor_patch_output_rows(patch, &count, &width, &rows) == QUOR_OK);
    /* The output has three named numbers, so it reads as three rows of width 1. Their order is
       that of the keys in the JSON below: members, result, time. */
    CHECK(count == 3 && width == 1 && rows[0] == 0 && rows[1] == 0 && rows[2] == 1);
    const char* json = NULL;
    /* The length is optional: NULL is passed for it here, and the text ends with a zero, so strcmp
       can read it. */
    CHECK(quor_patch_output_json(patch, &json, NULL) == QUOR_OK);
    CHECK(strcmp(json, "{\"members\": 0, \"result\": 0, \"time\": 1}") == 0);
    quor_patch_release(patch);

    quor_composition* comp = NULL;
    /* A failed open leaves the pointer NULL, so there is no handle to release and the reason has
       to be read from the host. */
    CHECK(quor_composition_open_file(host, "no-such-file.json", &comp) == QUOR_USAGE_ERROR && comp == NULL);
    cli = runShell("'" QUOR_BINARY "' run no-such-file.json 2>&1 >/dev/null");
    snprintf(expected, sizeof expected, "quor: error: %s\n", quor_host_message(host));
    CHECK(strcmp(cli, expected) == 0);
    free(cli);
    CHECK(quor_composition_open_string(host, "{\"patches\": {}}", NULL, &comp) == QUOR_USAGE_ERROR);
    /* Comparing strstr with the start of the message checks that it begins with these words, not
       just contains them. No name was given for the text, and the message then calls it
       "composition". */
    CHECK(strstr(quor_host_message(host), "composition: ") == quor_host_message(host));
    quor_host_release(host);

    quor_host* missing = NULL;
    /* The failed open still gives a handle. It carries the message, refuses to create patches and
       has to be released like one that opened. */
    CHECK(quor_host_open("/nonexistent-quor-folder", &missing) == QUOR_USAGE_ERROR);
    CHECK(strstr(quor_host_message(missing), "/nonexistent-quor-folder") != NULL);
    CHECK(quor_patch_create(missing, "_Quor_PerlinNoise", &patch) == QUOR_USAGE_ERROR && patch == NULL);
    quor_host_release(missing);
}

/* Rows stay readable until the next evaluation, also after the host's
 * other handles go; each evaluation frees what the last one made. */
static void rows_lifetime_and_no_leaks(void) {
    /* First the rows of one patch are held while a second patch on the same host is created,
       evaluated and released. Then many evaluations must leave the number of live objects where it
       was. */
    quor_host* host = openHost();
    quor_patch* patch = NULL;
    CHECK_OK(quor_patch_create(host, "_Quor_PerlinNoise", &patch), quor_host_message(host));
    CHECK_OK(quor_patch_set_index(patch, "Iterations", 50), quor_patch_message(patch));
    size_t count = 0, width = 0;
    const double* rows = NULL;
    CHECK_OK(quor_patch_evaluate(patch, 1.0), quor_patch_message(patch));
    CHECK_OK(quor_patch_output_rows(patch, &count, &width, &rows), quor_patch_message(patch));
    /* 50 iterations of 3 numbers make 150. The copy is compared with the original rows later,
       which would show if the other patch had overwritten or freed them. */
    double first[150];
    memcpy(first, rows, sizeof first);
    quor_patch* other = NULL;
    CHECK_OK(quor_patch_create(host, "_Quor_PerlinNoise", &other), quor_host_message(host));
    CHECK_OK(quor_patch_evaluate(other, 2.0), quor_patch_message(other));
    quor_patch_release(other);
    /* The count is tested first: with another one the copy would not match the shape of the rows. */
    CHECK(count == 50 && memcmp(first, rows, sizeof first) == 0);

    /* Taken after an evaluation, so the result that the patch keeps is already in the count. Each
       evaluation below replaces that result, and one object lost per evaluation would leave the
       count 10000 higher. */
    const size_t before = quor_live_object_count();
    for (int i = 0; i < 10000; ++i) {
        if (quor_patch_evaluate(patch, 0.001 * i) != QUOR_OK) {
            ++failures;
            break;
        }
        const char* json = NULL;
        /* JSON is asked for on every hundredth round and rows on each one, so what the getters
           make for the caller is part of the balance too. */
        if (i % 100 == 0) quor_patch_output_json(patch, &json, NULL);
        quor_patch_output_rows(patch, &count, &width, &rows);
    }
    CHECK(quor_live_object_count() == before);
    quor_patch_release(patch);

    quor_composition* comp = NULL;
    CHECK_OK(quor_composition_open_file(host, QUOR_EXAMPLES_DIR "/blended-noise.json", &comp), quor_host_message(host));
    CHECK_OK(quor_composition_evaluate(comp, 0), quor_composition_message(comp));
    /* As above, the first frame is made before counting, so that the objects a composition keeps
       between frames do not look like a leak. */
    const size_t compBefore = quor_live_object_count();
    for (int i = 1; i <= 300; ++i) quor_composition_evaluate(comp, i / 30.0);
    CHECK(quor_live_object_count() == compBefore);
    quor_composition_release(comp);
    quor_host_release(host);
}

/* Patches and compositions hold their host: released first, it stays
 * until the last of them goes, and they answer as before. */
static void host_released_first(void) {
    /* The order of release is the point of this case: the host first, then the patch, then the
       composition. Everything is created while the host handle is still good. */
    quor_host* host = openHost();
    quor_patch* patch = NULL;
    quor_composition* comp = NULL;
    CHECK_OK(quor_patch_create(host, "_Quor_PerlinNoise", &patch), quor_host_message(host));
    CHECK_OK(quor_composition_open_file(host, QUOR_EXAMPLES_DIR "/blended-noise.json", &comp), quor_host_message(host));
    /* From here on the host handle must not be used, so each check below reads its message from
       the patch or the composition. */
    quor_host_release(host);

    CHECK_OK(quor_patch_set_text(patch, "Iterations", "5"), quor_patch_message(patch));
    /* A refused value needs the host's knowledge of the patch's ports to be reported, so this
       shows that the error path works as well as the good one. */
    CHECK(quor_patch_set_text(patch, "Octaves", "bogus") == QUOR_USAGE_ERROR);
    CHECK(strstr(quor_patch_message(patch), "Octaves") != NULL);
    CHECK_OK(quor_patch_evaluate(patch, 0.5), quor_patch_message(patch));
    const char* json = NULL;
    CHECK_OK(quor_patch_output_json(patch, &json, NULL), quor_patch_message(patch));
    char* cli = runShell("'" QUOR_BINARY "' eval _Quor_PerlinNoise Iterations=5 --time 0.5 --format json");
    /* Compares as many bytes as the JSON has, so the newline that the command adds at the end does
       not count. */
    CHECK(strncmp(cli, json, strlen(json)) == 0);
    free(cli);
    /* The composition is now the last holder of the host and has to keep it alive through the
       calls below. */
    quor_patch_release(patch);

    /* The composition outlives the patch, and the host with it. */
    CHECK_OK(quor_composition_set_number(comp, "noise.Seed", 3), quor_composition_message(comp));
    CHECK_OK(quor_composition_evaluate(comp, 0.25), quor_composition_message(comp));
    size_t count = 0, width = 0;
    const double* rows = NULL;
    CHECK_OK(quor_composition_output_rows(comp, 0, &count, &width, &rows), quor_composition_message(comp));
    CHECK(count == 200 && width == 3);
    quor_composition_release(comp);
}

/* Carries the patch to the second thread and the answers back. The thread makes no checks of its
   own; they are made after the join, so the failure counter is touched by one thread alone. */
struct ThreadUse {
    quor_patch* patch;
    quor_status evaluate, set;
    const char* message;
};

/* Tries an evaluation and a set, which must both be refused, and then reads the message on the
   same thread. The order matters, because the message asked for is the one that the refusals left
   for this thread. */
static void* useFromOtherThread(void* arg) {
    struct ThreadUse* use = arg;
    use->evaluate = quor_patch_evaluate(use->patch, 1.0);
    use->set = quor_patch_set_number(use->patch, "Seed", 3);
    use->message = quor_patch_message(use->patch);
    return NULL;
}

/* Evaluates once on the owning thread, lets a second thread try the same patch, and then checks
   that the owner can go on as if nothing had happened. */
static void wrong_thread_is_refused(void) {
    quor_host* host = openHost();
    quor_patch* patch = NULL;
    CHECK_OK(quor_patch_create(host, "_Quor_PerlinNoise", &patch), quor_host_message(host));
    CHECK_OK(quor_patch_evaluate(patch, 0.0), quor_patch_message(patch));
    /* Both statuses start as QUOR_OK, which is not the expected answer. If the thread did not run
       or did not fill them in, the checks below fail instead of passing by chance. */
    struct ThreadUse use = {patch, QUOR_OK, QUOR_OK, NULL};
    pthread_t thread;
    CHECK(pthread_create(&thread, NULL, useFromOtherThread, &use) == 0);
    /* The answers may be read only after the join, which makes sure that the thread has finished
       writing them. */
    pthread_join(thread, NULL);
    CHECK(use.evaluate == QUOR_WRONG_THREAD && use.set == QUOR_WRONG_THREAD);
    /* The text is read here although the other thread asked for it and has ended by now, so it has
       to outlive that thread. */
    CHECK(use.message != NULL && strstr(use.message, "thread") != NULL);
    /* The owner still uses it, with its own message untouched. */
    CHECK(strcmp(quor_patch_message(patch), "") == 0);
    /* The refused calls changed nothing, so the owner's next evaluation succeeds. */
    CHECK(quor_patch_evaluate(patch, 0.5) == QUOR_OK);
    quor_patch_release(patch);
    quor_host_release(host);
}

/* The host lists patches and ports; with no path and no QUOR_PLUGIN_PATH it
 * finds the plug-in folder beside the library; frame times are the CLI's. */
static void host_listing_default_path_and_frames(void) {
    quor_host* host = openHost();
    /* The largest size_t stands for not found, since 0 is a valid index. The loop finds the patch
       by its display name and keeps its index for the port calls below. */
    size_t noise = (size_t)-1;
    for (size_t i = 0; i < quor_host_patch_count(host); ++i) {
        quor_patch_info info;
        CHECK(quor_host_patch_info(host, i, &info) == QUOR_OK);
        if (strcmp(info.display_name, "_Quor_PerlinNoise") == 0) noise = i;
    }
    CHECK(noise != (size_t)-1);
    quor_patch_info info;
    /* Valid indexes end at the count minus 1, so the count itself is the first one out of range.
       The ports are tested at the same edge further down. */
    CHECK(quor_host_patch_info(host, quor_host_patch_count(host), &info) == QUOR_USAGE_ERROR);
    CHECK(quor_host_patch_info(host, noise, &info) == QUOR_OK);
    int sawOctaves = 0;
    for (size_t p = 0; p < info.port_count; ++p) {
        quor_port_info port;
        CHECK(quor_host_port_info(host, noise, p, &port) == QUOR_OK);
        if (strcmp(port.display_name, "Octaves") == 0) {
            sawOctaves = 1;
            /* The maximum is meaningful only together with has_maximum. It is the 10 to which a
               set of 1000 is clamped in other cases. */
            CHECK(port.kind == QUOR_PORT_INDEX && port.has_maximum && port.maximum == 10);
        }
    }
    CHECK(sawOctaves);
    quor_port_info port;
    CHECK(quor_host_port_info(host, noise, info.port_count, &port) == QUOR_USAGE_ERROR);
    quor_host_release(host);

    /* Changes the environment of the whole process. That disturbs no other case, because main runs
       a single one and then ends. */
    unsetenv("QUOR_PLUGIN_PATH");
    quor_host* installed = NULL;
    /* Neither an argument nor the variable names a folder now, so the open succeeds only if the
       host finds the plug-ins by itself. Creating a patch below shows that they were really
       loaded. */
    CHECK(quor_host_open(NULL, &installed) == QUOR_OK);
    quor_patch* patch = NULL;
    CHECK(quor_patch_create(installed, "_Quor_MATH_3DStructure", &patch) == QUOR_OK);
    quor_patch_release(patch);
    quor_host_release(installed);
    /* QUOR_PLUGIN_PATH comes before the installed folder, not instead. */
    setenv("QUOR_PLUGIN_PATH", QUOR_RUNTIME_FAULTS_BUNDLE, 1);
    CHECK(quor_host_open(NULL, &installed) == QUOR_OK);
    /* One patch comes from the bundle named in the variable, the other from the installed folder.
       Both must be found, so a host that looked in just one of the two places fails here. */
    static const char* const both[] = {"Fault Raise Some", "_Quor_MATH_3DStructure"};
    for (size_t i = 0; i < 2; ++i) {
        CHECK(quor_patch_create(installed, both[i], &patch) == QUOR_OK);
        quor_patch_release(patch);
    }
    quor_host_release(installed);

    size_t count = 0;
    double times[8];
    /* A quarter of a second at 10 frames a second holds the frames at 0, 0.1 and 0.2; the next, at
       0.3, would be past the end. The array has room for 8, and count tells how many there are. */
    CHECK(quor_frame_times(0.25, 10, times, 8, &count) == QUOR_OK && count == 3);
    CHECK(sameBits(times[1], 0.1) && sameBits(times[2], 0.2));
    /* A rate of 0 gives no spacing between frames and is refused. */
    CHECK(quor_frame_times(1, 0, NULL, 0, &count) == QUOR_USAGE_ERROR);
    CHECK(strcmp(quor_version(), QUOR_EXPECTED_VERSION) == 0);
    /* Major and minor share one number: version 2.5 would be 2005. */
    CHECK(quor_api_version() == QUOR_C_API_VERSION_MAJOR * 1000 + QUOR_C_API_VERSION_MINOR);
}

/* Rows for any structure of numbers or of points under the same keys,
 * however it was built; for the rest, QUOR_NOT_ROWS says why. */
static void rows_however_built(void) {
    /* The value picks the form of the output. For 1 it is one number, so one row of width 1; for 4
       it is two points, so two rows of width 3 with six numbers; for 5 it mixes a number with a
       point, and no single width fits. */
    static const struct {
        double value; /* Fault Raise Some publishes {"value": v}, two points for 4, a number and a point for 5 */
        quor_status status;
        size_t count, width;
        double numbers[6];
        const char* message; /* for QUOR_NOT_ROWS */
    } cases[] = {
        {1, QUOR_OK, 1, 1, {1}, NULL},
        {4, QUOR_OK, 2, 3, {1, 2, 3, 2, 4, 6}, NULL},
        {5, QUOR_NOT_ROWS, 0, 0, {0},
         "the output is not rows of numbers: member \"value\" is a number, the first a point; read it as JSON"},
    };
    /* Opens its own host instead of using openHost, because the patch lives in the faults bundle.
       The isolated setting is still honoured, so the case runs on both kinds of host. */
    quor_host* host = NULL;
    CHECK_OK(getenv("QUOR_TEST_ISOLATED") != NULL ? quor_host_open_isolated(QUOR_RUNTIME_FAULTS_BUNDLE, &host)
                                                   : quor_host_open(QUOR_RUNTIME_FAULTS_BUNDLE, &host),
             quor_host_message(host));
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        quor_patch* patch = NULL;
        CHECK_OK(quor_patch_create(host, "Fault Raise Some", &patch), quor_host_message(host));
        CHECK_OK(quor_patch_set_number(patch, "Value", cases[c].value), quor_patch_message(patch));
        CHECK_OK(quor_patch_evaluate(patch, 0), quor_patch_message(patch));
        size_t count = 0, width = 0;
        const double* rows = NULL;
        /* The status is compared, not required to be a success, since the last entry expects
           QUOR_NOT_ROWS although its evaluation went well. */
        CHECK(quor_patch_output_rows(patch, &count, &width, &rows) == cases[c].status);
        if (cases[c].status == QUOR_OK) {
            CHECK(count == cases[c].count && width == cases[c].width);
            /* The loop tests the shape again because CHECK goes on after a failure. With an
               unexpected shape the index could run past the six numbers of the table. */
            for (size_t i = 0; i < count * width && count == cases[c].count && width == cases[c].width; ++i)
                CHECK(rows[i] == cases[c].numbers[i]);
        } else {
            /* The message must name the member that breaks the shape and tell the caller to read
               the output as JSON. */
            CHECK(strcmp(quor_patch_message(patch), cases[c].message) == 0);
        }
        quor_patch_release(patch);
    }
    quor_host_release(host);
}

/* A bundle that throws what is not an exception is an evaluation error in
 * any host; one that crashes or calls exit is one on an isolated host, whose
 * next call goes on in a new worker with the inputs given before. */
static void bundle_faults_become_errors(void) {
    /* The words are what the message must contain. recovers is 0 for the patch that crashes in
       startExecution, and its second evaluation is left out below. */
    static const struct {
        const char* patch;
        const char* words;
        int recovers; /* Value=1 evaluates after the fault */
    } cases[] = {
        {"Fault Throw", "Fault Throw: evaluation failed: the patch threw the int 42, which is not an exception", 1},
        {"Fault Segfault", "patch \"Fault Segfault\" crashed in execute at time 0.25 with SIGSEGV (segmentation fault)", 1},
        {"Fault Bus Error", "patch \"Fault Bus Error\" crashed in execute at time 0.25 with SIGBUS (bus error)", 1},
        {"Fault Divide", "patch \"Fault Divide\" crashed in execute at time 0.25 with SIGFPE", 1},
        {"Fault Abort", "patch \"Fault Abort\" crashed in startExecution with SIGABRT (aborted)", 0},
        {"Fault Exit", "patch \"Fault Exit\" ended the process in execute at time 0.25: a bundle may not call exit", 1},
    };
    /* Only the throwing patch is tried on a host inside this process. The others end the process
       they run in, and here that would be the test itself. */
    quor_host* inProcess = NULL;
    CHECK_OK(quor_host_open(QUOR_RUNTIME_FAULTS_BUNDLE, &inProcess), quor_host_message(inProcess));
    quor_patch* thrower = NULL;
    CHECK_OK(quor_patch_create(inProcess, "Fault Throw", &thrower), quor_host_message(inProcess));
    /* -1 makes the patches of this bundle misbehave, and 1 lets those marked as recovering answer
       normally. */
    CHECK(quor_patch_set_number(thrower, "Value", -1) == QUOR_OK);
    CHECK(quor_patch_evaluate(thrower, 0.25) == QUOR_EVALUATION_ERROR);
    /* In this process the message has to be exactly these words. On the isolated host below it is
       enough that they are part of it. */
    CHECK(strcmp(quor_patch_message(thrower), cases[0].words) == 0);
    quor_patch_release(thrower);
    quor_host_release(inProcess);

    quor_host* host = NULL;
    CHECK_OK(quor_host_open_isolated(QUOR_RUNTIME_FAULTS_BUNDLE, &host), quor_host_message(host));
    /* One host serves all the entries, so each fault must leave it able to create and run the next
       patch. */
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        quor_patch* patch = NULL;
        CHECK_OK(quor_patch_create(host, cases[c].patch, &patch), quor_host_message(host));
        CHECK(quor_patch_set_number(patch, "Value", -1) == QUOR_OK);
        CHECK(quor_patch_evaluate(patch, 0.25) == QUOR_EVALUATION_ERROR);
        if (strstr(quor_patch_message(patch), cases[c].words) == NULL) {
            fprintf(stderr, "%s: the message is \"%s\"\n", cases[c].patch, quor_patch_message(patch));
            ++failures;
        }
        /* Set after the fault and before the next evaluation. The worker that the patch was
           running in may be gone by now, so the value has to reach its successor. */
        CHECK(quor_patch_set_number(patch, "Value", 1) == QUOR_OK);
        if (cases[c].recovers) {
            CHECK(quor_patch_evaluate(patch, 0.5) == QUOR_OK);
            const char* json = NULL;
            /* The output repeats the value just set, which proves that the new worker was given
               the input and did not start from a default. */
            CHECK(quor_patch_output_json(patch, &json, NULL) == QUOR_OK && strcmp(json, "{\"value\": 1}") == 0);
        }
        quor_patch_release(patch);
    }
    quor_host_release(host);
}

/* A number as JSON text that reads back to the same double. */
static void jsonNumber(char* out, size_t size, double v) {
    /* 17 digits keep the double exact. A whole number prints without point or exponent, so 7 comes
       out as "7" and the next line makes it "7.0", while -0.0 comes out as "-0" and becomes
       "-0.0". A text with an exponent, as for 1e-310, is left alone. */
    snprintf(out, size, "%.17g", v);
    if (strspn(out, "-0123456789") == strlen(out)) strncat(out, ".0", size - strlen(out) - 1);
}

/* The rows as the JSON array that means the same: numbers, or points. */
static char* rowsAsJson(const double* values, size_t count, size_t width) {
    /* Reserves 240 bytes for each row, more than the 160 that one member can take, and one row
       more for the brackets and the final zero. With no rows the text is just "[]". */
    char* json = malloc(80 * 3 * (count + 1));
    if (json == NULL) abort();
    strcpy(json, "[");
    for (size_t i = 0; i < count; ++i) {
        char n[3][40];
        /* Row i starts at i * width: the Y of the second point is values[1 * 3 + 1], the fifth
           number. The width has to be 1 or 3, since n has room for three numbers and the text
           below knows only these two forms. */
        for (size_t k = 0; k < width; ++k) jsonNumber(n[k], sizeof n[k], values[i * width + k]);
        char member[160];
        if (width == 1)
            snprintf(member, sizeof member, "%s%s", i ? ", " : "", n[0]);
        else
            snprintf(member, sizeof member, "%s{\"X\": %s, \"Y\": %s, \"Z\": %s}", i ? ", " : "", n[0], n[1], n[2]);
        /* The separator is part of the member, put before each one but the first, so no comma is
           left over at the end. */
        strcat(json, member);
    }
    strcat(json, "]");
    /* The text was allocated here and belongs to the caller, who frees it. */
    return json;
}

/* Twelve values, read as 12 numbers or as 4 points. Among them are values that a detour through
   text or a narrower type could change: a subnormal number, a very large one, a negative zero and
   a third. Doubling the largest gives 6e300, which is still finite. */
static const double kRowValues[] = {0.1, -2.5, 1e-310, 7, 3.0e300, -0.0, 1.0 / 3, 123456.789, -1e-5, 42, 0.5, 2};

/* Rows set on a patch or a composition give the same input and the same
 * output, bit for bit, as the JSON path; bad rows are refused with the
 * composition as it was. */
static void rows_setters_match_json(void) {
    /* Numbers, points and no rows at all. The last entry makes sure that an empty set of rows
       means the same as the JSON "[]". */
    static const struct {
        const char* patch;
        size_t count, width;
    } cases[] = {
        {"_Quor_MATH_1DStructure", 12, 1},
        {"_Quor_MATH_3DStructure", 4, 3},
        {"_Quor_MATH_3DStructure", 0, 3},
    };
    quor_host* host = openHost();
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        char* json = rowsAsJson(kRowValues, cases[c].count, cases[c].width);
        /* Two patches of the same class get the same values by different ways, one as rows and the
           other as JSON, and are then compared at each stage. */
        quor_patch *byRows = NULL, *byJson = NULL;
        CHECK_OK(quor_patch_create(host, cases[c].patch, &byRows), quor_host_message(host));
        CHECK_OK(quor_patch_create(host, cases[c].patch, &byJson), quor_host_message(host));
        CHECK_OK(quor_patch_set_rows(byRows, "Structure_A", kRowValues, cases[c].count, cases[c].width),
                 quor_patch_message(byRows));
        CHECK_OK(quor_patch_set_json(byJson, "Structure_A", json), quor_patch_message(byJson));
        /* Both again into B, so that A + B doubles each number. */
        CHECK_OK(quor_patch_set_rows(byRows, "inputStructureB", kRowValues, cases[c].count, cases[c].width),
                 quor_patch_message(byRows));
        CHECK_OK(quor_patch_set_json(byJson, "inputStructureB", json), quor_patch_message(byJson));
        CHECK_OK(quor_patch_evaluate(byRows, 0), quor_patch_message(byRows));
        CHECK_OK(quor_patch_evaluate(byJson, 0), quor_patch_message(byJson));
        const char *a = NULL, *b = NULL;
        CHECK_OK(quor_patch_output_json(byRows, &a, NULL), quor_patch_message(byRows));
        CHECK_OK(quor_patch_output_json(byJson, &b, NULL), quor_patch_message(byJson));
        /* The JSON is compared first, as it covers the case without rows too. */
        CHECK(strcmp(a, b) == 0);
        size_t count = 0, width = 0;
        const double* rows = NULL;
        /* With no rows there are no numbers to compare, so this part is left out for the empty
           entry. */
        if (cases[c].count > 0) {
            CHECK_OK(quor_patch_output_rows(byRows, &count, &width, &rows), quor_patch_message(byRows));
            CHECK(count == cases[c].count && width == cases[c].width);
            /* The sum is computed here in the same double arithmetic and compared by bits. That
               keeps the sign of zero in the test: -0.0 + -0.0 is -0.0. */
            for (size_t i = 0; i < count * width && count == cases[c].count; ++i)
                CHECK(sameBits(rows[i], kRowValues[i] + kRowValues[i]));
        }
        /* An isolated host refuses to read inputs back, so this part runs only on a host inside
           the process. */
        if (getenv("QUOR_TEST_ISOLATED") == NULL) {
            /* The input reads back as given, both ways. */
            quor_patch* both[] = {byRows, byJson};
            /* Both patches must give back the same rows, so a value set as JSON is also readable
               as rows. */
            for (size_t k = 0; k < 2 && cases[c].count > 0; ++k) {
                CHECK_OK(quor_patch_input_rows(both[k], "Structure_A", &count, &width, &rows),
                         quor_patch_message(both[k]));
                CHECK(count == cases[c].count && width == cases[c].width &&
                      memcmp(rows, kRowValues, count * width * sizeof(double)) == 0);
            }
        }
        quor_patch_release(byRows);
        quor_patch_release(byJson);
        free(json);
    }

    /* In a composition, beside a wire. */
    const char* text =
        "{\"patches\": {\"n\": {\"class\": \"_Quor_PerlinNoise\", \"inputs\": {\"Iterations\": 4}},"
        " \"m\": {\"class\": \"_Quor_MATH_3DStructure\", \"inputs\": {\"Structure_A\": [1]}}},"
        " \"wires\": [{\"from\": \"n.Perlin Structure\", \"to\": \"m.Structure_B\"}], \"outputs\": [\"m.Result\"]}";
    quor_composition *byRows = NULL, *byJson = NULL;
    CHECK_OK(quor_composition_open_string(host, text, NULL, &byRows), quor_host_message(host));
    CHECK_OK(quor_composition_open_string(host, text, NULL, &byJson), quor_host_message(host));
    char* json = rowsAsJson(kRowValues, 4, 3);
    /* The rows go in under the port's key and the JSON under its display name, so the two ways of
       naming the port must mean the same input. */
    CHECK_OK(quor_composition_set_rows(byRows, "m.inputStructureA", kRowValues, 4, 3), quor_composition_message(byRows));
    CHECK_OK(quor_composition_set_json(byJson, "m.Structure_A", json), quor_composition_message(byJson));
    /* Another constant keeps the rows; both start afresh alike. */
    CHECK_OK(quor_composition_set_number(byRows, "n.Seed", 9), quor_composition_message(byRows));
    CHECK_OK(quor_composition_set_number(byJson, "n.Seed", 9), quor_composition_message(byJson));
    CHECK_OK(quor_composition_evaluate(byRows, 0.5), quor_composition_message(byRows));
    CHECK_OK(quor_composition_evaluate(byJson, 0.5), quor_composition_message(byJson));
    const char *a = NULL, *b = NULL;
    CHECK_OK(quor_composition_output_json(byRows, 0, &a, NULL), quor_composition_message(byRows));
    CHECK_OK(quor_composition_output_json(byJson, 0, &b, NULL), quor_composition_message(byJson));
    CHECK(strcmp(a, b) == 0);
    if (getenv("QUOR_TEST_ISOLATED") == NULL) {
        quor_composition* both[] = {byRows, byJson};
        for (size_t k = 0; k < 2; ++k) {
            size_t count = 0, width = 0;
            const double* rows = NULL;
            CHECK_OK(quor_composition_input_rows(both[k], "m.Structure_A", &count, &width, &rows),
                     quor_composition_message(both[k]));
            /* 4 rows of width 3 are the 12 numbers given above. The check also shows that they
               survived the change of seed. */
            CHECK(count == 4 && width == 3 && memcmp(rows, kRowValues, sizeof(double) * 12) == 0);
        }
    }

    /* Refused: a wired input (in set_json's words), an output, a number
     * port, another width, no values; the composition stays as it was. */
    CHECK(quor_composition_set_json(byJson, "m.Structure_B", "[1]") == QUOR_USAGE_ERROR);
    CHECK(quor_composition_set_rows(byRows, "m.Structure_B", kRowValues, 1, 1) == QUOR_USAGE_ERROR);
    /* The JSON set of the line before failed for the same reason on the other copy, so its message
       serves as the expected text. */
    CHECK(strcmp(quor_composition_message(byRows), quor_composition_message(byJson)) == 0);
    /* Each entry has one thing wrong. A count of 2 goes with the NULL values, since with no rows
       there would be nothing to read from them. The port that takes a number is asked only to be
       named in the message. */
    static const struct {
        const char* port;
        const double* values;
        size_t count, width;
        const char* words;
    } refused[] = {
        {"m.Result", kRowValues, 1, 1, "is an output port"},
        {"m.Lerp position", kRowValues, 1, 1, "m.Lerp position"},
        {"m.Structure_A", kRowValues, 2, 2, "rows of width 2: the width is 1 (numbers) or 3 (points X, Y, Z)"},
        {"m.Structure_A", NULL, 2, 1, "values is NULL"},
        {"nobody.Structure_A", kRowValues, 1, 1, "no patch named \"nobody\""},
    };
    for (size_t c = 0; c < sizeof refused / sizeof refused[0]; ++c) {
        CHECK(quor_composition_set_rows(byRows, refused[c].port, refused[c].values, refused[c].count,
                                        refused[c].width) == QUOR_USAGE_ERROR);
        if (strstr(quor_composition_message(byRows), refused[c].words) == NULL) {
            fprintf(stderr, "refused %zu: \"%s\"\n", c, quor_composition_message(byRows));
            ++failures;
        }
    }
    /* After six refusals on one copy and one on the other, both must still evaluate and agree, so
       no refused call left anything behind. */
    CHECK(quor_composition_evaluate(byRows, 0.5) == QUOR_OK && quor_composition_evaluate(byJson, 0.5) == QUOR_OK);
    CHECK(quor_composition_output_json(byRows, 0, &a, NULL) == QUOR_OK);
    CHECK(quor_composition_output_json(byJson, 0, &b, NULL) == QUOR_OK && strcmp(a, b) == 0);
    free(json);
    quor_composition_release(byRows);
    quor_composition_release(byJson);

    /* A patch refuses the same. */
    quor_patch* patch = NULL;
    CHECK_OK(quor_patch_create(host, "_Quor_PerlinNoise", &patch), quor_host_message(host));
    /* Seed takes an index and "Perlin Structure" is an output, so neither can be set from rows. */
    CHECK(quor_patch_set_rows(patch, "Seed", kRowValues, 1, 1) == QUOR_USAGE_ERROR);
    CHECK(strstr(quor_patch_message(patch), "Seed") != NULL);
    CHECK(quor_patch_set_rows(patch, "Perlin Structure", kRowValues, 1, 1) == QUOR_USAGE_ERROR);
    quor_patch_release(patch);
    quor_host_release(host);
}

/* Inputs read back as set, clamped or defaulted, except on an isolated host,
 * which says why; a composition lists its patches and ports on either. */
static void inputs_and_listings(void) {
    quor_host* host = openHost();
    quor_patch* patch = NULL;
    CHECK_OK(quor_patch_create(host, "_Quor_PerlinNoise", &patch), quor_host_message(host));
    CHECK_OK(quor_patch_set_number(patch, "Octaves", 1000), quor_patch_message(patch)); /* clamped to 10 */
    CHECK_OK(quor_patch_set_number(patch, "Frequency", 0.25), quor_patch_message(patch));
    uint64_t index = 0;
    double number = 0;
    const char* json = NULL;
    size_t length = 0;
    /* On an isolated host the getters are refused with a message that gives the reason. That is
       tested with one of them; the listing further down works on both kinds of host. */
    if (getenv("QUOR_TEST_ISOLATED") != NULL) {
        CHECK(quor_patch_input_index(patch, "Octaves", &index) == QUOR_USAGE_ERROR);
        CHECK(strstr(quor_patch_message(patch), "isolated host") != NULL);
        quor_patch_release(patch);
    } else {
        /* Reads back the clamped 10 and not the 1000 that was set. */
        CHECK(quor_patch_input_index(patch, "Octaves", &index) == QUOR_OK && index == 10);
        /* An index can be read as a number, and by its key too. The other way is refused below:
           Frequency is a number and is not read as an index, even where its value might be whole. */
        CHECK(quor_patch_input_number(patch, "inputOctaves", &number) == QUOR_OK && number == 10);
        CHECK(quor_patch_input_number(patch, "Frequency", &number) == QUOR_OK && number == 0.25);
        CHECK(quor_patch_input_json(patch, "Frequency", &json, &length) == QUOR_OK && strcmp(json, "0.25") == 0 &&
              length == 4);
        CHECK(quor_patch_input_index(patch, "Frequency", &index) == QUOR_USAGE_ERROR);
        /* An output is not an input, and "Colour" is no port at all. Both are refused as wrong
           use. */
        CHECK(quor_patch_input_json(patch, "Perlin Structure", &json, NULL) == QUOR_USAGE_ERROR);
        CHECK(quor_patch_input_json(patch, "Colour", &json, NULL) == QUOR_USAGE_ERROR);
        quor_patch_release(patch);

        CHECK_OK(quor_patch_create(host, "_Quor_MATH_1DStructure", &patch), quor_host_message(host));
        /* A structure input that was not set reads as "null". Asking for its rows is a usage
           error, different from the QUOR_NOT_ROWS that a structure of text gets below. */
        CHECK(quor_patch_input_json(patch, "Structure_A", &json, NULL) == QUOR_OK && strcmp(json, "null") == 0);
        size_t count = 0, width = 0;
        const double* rows = NULL;
        CHECK(quor_patch_input_rows(patch, "Structure_A", &count, &width, &rows) == QUOR_USAGE_ERROR);
        CHECK_OK(quor_patch_set_json(patch, "Structure_A", "[1, 2.5]"), quor_patch_message(patch));
        CHECK(quor_patch_input_rows(patch, "Structure_A", &count, &width, &rows) == QUOR_OK && count == 2 &&
              width == 1 && rows[0] == 1 && rows[1] == 2.5);
        /* Text is a valid member of a structure, so the set succeeds. Only the attempt to read it
           as rows fails. */
        CHECK_OK(quor_patch_set_json(patch, "Structure_A", "[\"a\"]"), quor_patch_message(patch));
        CHECK(quor_patch_input_rows(patch, "Structure_A", &count, &width, &rows) == QUOR_NOT_ROWS);
        quor_patch_release(patch);
    }

    /* The listing, on an isolated host too. */
    const int isolated = getenv("QUOR_TEST_ISOLATED") != NULL;
    size_t count = 0, width = 0;
    const double* rows = NULL;
    quor_composition* comp = NULL;
    CHECK_OK(quor_composition_open_file(host, QUOR_EXAMPLES_DIR "/blended-noise.json", &comp), quor_host_message(host));
    /* The names in the order in which the composition is expected to list its patches. The first
       two are of the noise class and the last one is of the math class. */
    static const char* const names[] = {"noise", "drift", "mix"};
    CHECK(quor_composition_patch_count(comp) == 3);
    /* The count is tested again in the condition, because CHECK does not stop the case and the
       calls below need three patches. */
    for (size_t i = 0; i < 3 && quor_composition_patch_count(comp) == 3; ++i) {
        const char* name = NULL;
        quor_patch_info info;
        CHECK(quor_composition_patch_info(comp, i, &name, &info) == QUOR_OK && strcmp(name, names[i]) == 0);
        CHECK(strcmp(info.display_name, i < 2 ? "_Quor_PerlinNoise" : "_Quor_MATH_3DStructure") == 0);
        int sawResult = 0;
        for (size_t p = 0; p < info.port_count; ++p) {
            quor_port_info port;
            CHECK(quor_composition_port_info(comp, i, p, &port) == QUOR_OK);
            /* The operand's menu has 11 items, so the last index is 10. Keys are compared here,
               not display names. */
            if (i == 2 && strcmp(port.key, "inputOperand") == 0)
                CHECK(port.menu_count == 11 && strcmp(port.menu_items[10], "lerp") == 0);
            /* Adds 1 for each structure output among the ports. Each of the three patches must
               have exactly one. */
            sawResult += port.kind == QUOR_PORT_STRUCTURE_OUT;
        }
        CHECK(sawResult == 1);
        quor_port_info port;
        CHECK(quor_composition_port_info(comp, i, info.port_count, &port) == QUOR_USAGE_ERROR);
    }
    const char* name = NULL;
    quor_patch_info info;
    /* With three patches the valid indexes are 0 to 2. The message must tell the caller how many
       there are. */
    CHECK(quor_composition_patch_info(comp, 3, &name, &info) == QUOR_USAGE_ERROR);
    CHECK(strstr(quor_composition_message(comp), "has 3 patches") != NULL);
    /* The getters for a composition's inputs are refused on an isolated host as those of a patch
       are. The rest of the case reads inputs, so it ends here after releasing both handles. */
    if (isolated) {
        CHECK(quor_composition_input_json(comp, "noise.Seed", &json, NULL) == QUOR_USAGE_ERROR);
        CHECK(strstr(quor_composition_message(comp), "isolated host") != NULL);
        quor_composition_release(comp);
        quor_host_release(host);
        return;
    }
    /* A constant, and after a frame what the wire carried. */
    CHECK(quor_composition_input_json(comp, "noise.Seed", &json, NULL) == QUOR_OK && strcmp(json, "7") == 0);
    /* The input is fed by a wire, and before the first frame nothing has come through it, so it
       reads as "null". After the evaluation below it holds the 200 points that the noise patch
       made. */
    CHECK(quor_composition_input_json(comp, "mix.Structure_A", &json, NULL) == QUOR_OK && strcmp(json, "null") == 0);
    CHECK_OK(quor_composition_evaluate(comp, 0.5), quor_composition_message(comp));
    CHECK(quor_composition_input_rows(comp, "mix.Structure_A", &count, &width, &rows) == QUOR_OK && count == 200 &&
          width == 3);
    CHECK(quor_composition_input_json(comp, "mix.nothing", &json, NULL) == QUOR_USAGE_ERROR);
    quor_composition_release(comp);
    quor_host_release(host);
}

/* What the callback has heard so far. The patch is in here so that the callback can call back into
   the library while a warning is being delivered. */
struct Heard {
    int calls;
    char last[1024];
    quor_patch* patch;
    size_t countInside;
};

/* Counts the call and copies the text, because the test looks at it after the callback has
   returned. The count of warnings is read from inside the callback to show that the warning is
   already on the patch at that moment. */
static void hear(void* data, const char* warning) {
    struct Heard* heard = data;
    ++heard->calls;
    snprintf(heard->last, sizeof heard->last, "%s", warning);
    /* Calling quor from the callback does not wait on a lock. */
    heard->countInside = quor_patch_warning_count(heard->patch);
}

/* The callback hears each warning a call leaves, once; statuses have names. */
static void warning_callback_and_status_names(void) {
    quor_host* host = openHost();
    struct Heard heard = {0, "", NULL, 0};
    /* The callback is set on the host before the patch exists, and it must hear that patch's
       warnings all the same. heard has to live for as long as the callback is set. */
    CHECK(quor_host_set_warning_callback(host, hear, &heard) == QUOR_OK);
    CHECK_OK(quor_patch_create(host, "_Quor_PerlinNoise", &heard.patch), quor_host_message(host));
    CHECK(quor_patch_set_number(heard.patch, "Octaves", 1000) == QUOR_OK);
    /* One call, with the same words as the warning kept on the patch, which was also there to be
       counted during the callback. */
    CHECK(heard.calls == 1 && strcmp(heard.last, quor_patch_warning(heard.patch, 0)) == 0 && heard.countInside == 1);
    /* The number of calls stays at 1 through a set, an evaluation and a read of the output, none
       of which causes a new warning. The clamped octaves must not be reported again by later
       calls. */
    CHECK(quor_patch_set_index(heard.patch, "Iterations", 2) == QUOR_OK && heard.calls == 1);
    CHECK(quor_patch_evaluate(heard.patch, 0.5) == QUOR_OK && heard.calls == 1);
    const char* json = NULL;
    CHECK(quor_patch_output_json(heard.patch, &json, NULL) == QUOR_OK && heard.calls == 1);
    /* 20000000 is past the 16777216 up to which the noise still moves, so this evaluation warns
       and the count goes to 2. */
    CHECK(quor_patch_evaluate(heard.patch, 2e7) == QUOR_OK && heard.calls == 2);
    CHECK(strstr(heard.last, "time 20000000 evaluates _Quor_PerlinNoise") == heard.last);
    quor_composition* comp = NULL;
    CHECK_OK(quor_composition_open_file(host, QUOR_EXAMPLES_DIR "/blended-noise.json", &comp), quor_host_message(host));
    /* A composition on the same host reports to the same callback, here for a time past the
       negative end. */
    CHECK(quor_composition_evaluate(comp, -2e7) == QUOR_OK && heard.calls == 3);
    /* NULL takes the callback away. The evaluation after it would warn as the one above did, but
       the count stays at 3. */
    CHECK(quor_host_set_warning_callback(host, NULL, NULL) == QUOR_OK);
    CHECK(quor_patch_evaluate(heard.patch, 2e7) == QUOR_OK && heard.calls == 3);
    quor_composition_release(comp);
    quor_patch_release(heard.patch);
    quor_host_release(host);

    /* The last two entries are not statuses of the library, one above and one below its values.
       They must still give a readable text, so a caller can print whatever number it holds. */
    static const struct {
        quor_status status;
        const char* name;
    } names[] = {
        {QUOR_OK, "success"},           {QUOR_USAGE_ERROR, "usage error"},
        {QUOR_EVALUATION_ERROR, "evaluation error"}, {QUOR_WRONG_THREAD, "wrong thread"},
        {QUOR_NOT_ROWS, "not rows of numbers"}, {QUOR_OUT_OF_MEMORY, "out of memory"},
        {QUOR_INTERNAL_ERROR, "internal error"}, {(quor_status)99, "unknown status"},
        {(quor_status)-1, "unknown status"},
    };
    for (size_t c = 0; c < sizeof names / sizeof names[0]; ++c)
        CHECK(strcmp(quor_status_string(names[c].status), names[c].name) == 0);
}

/* Number and index outputs: the getters give the bits of the JSON, an index
 * exactly, and refuse the kinds they do not read. */
static void scalar_outputs(void) {
    quor_host* host = openHost();
    /* Three outputs of different kinds, in the order in which they are indexed below: a number at
       0, an index at 1 and a structure at 2. */
    const char* text =
        "{\"patches\": {\"t\": {\"class\": \"Time\", \"inputs\": {\"Rate\": 0.1}},"
        " \"c\": {\"class\": \"Count\", \"inputs\": {\"Structure\": [1, 2, 3]}},"
        " \"n\": {\"class\": \"_Quor_PerlinNoise\", \"inputs\": {\"Iterations\": 2}}},"
        " \"outputs\": [\"t.Time\", \"c.Count\", \"n.Perlin Structure\"]}";
    quor_composition* comp = NULL;
    CHECK_OK(quor_composition_open_string(host, text, "scalars", &comp), quor_host_message(host));
    double number = 0;
    uint64_t index = 0;
    CHECK_OK(quor_composition_evaluate(comp, 0.3), quor_composition_message(comp));
    const char* json = NULL;
    size_t length = 0;
    CHECK_OK(quor_composition_output_number(comp, 0, &number), quor_composition_message(comp));
    CHECK_OK(quor_composition_output_json(comp, 0, &json, &length), quor_composition_message(comp));
    /* The getter, the JSON text and the product computed here must agree to the last bit: time 0.3
       at a rate of 0.1. */
    CHECK(sameBits(number, strtod(json, NULL)) && sameBits(number, 0.1 * 0.3));
    CHECK_OK(quor_composition_output_index(comp, 1, &index), quor_composition_message(comp));
    /* The structure given to the patch has three members. */
    CHECK(index == 3);
    /* An index output may be read as a number too. The reverse is refused below, because a number
       such as the time need not be whole. */
    CHECK_OK(quor_composition_output_number(comp, 1, &number), quor_composition_message(comp));
    CHECK(number == 3.0);
    CHECK(quor_composition_output_index(comp, 0, &index) == QUOR_USAGE_ERROR);
    CHECK(strstr(quor_composition_message(comp), "t.Time is a number output") != NULL);
    CHECK(quor_composition_output_number(comp, 2, &number) == QUOR_USAGE_ERROR);
    CHECK(strstr(quor_composition_message(comp), "n.Perlin Structure is a structure output") != NULL);
    /* There are three outputs, so 3 is the first index out of range. The next line tests a valid
       output with nowhere to put the number. */
    CHECK(quor_composition_output_index(comp, 3, &index) == QUOR_USAGE_ERROR);
    CHECK(quor_composition_output_number(comp, 0, NULL) == QUOR_USAGE_ERROR);
    quor_composition_release(comp);
    quor_host_release(host);
}

/* An isolated host's time limit turns a hang into an evaluation error that
 * names the patch; the next call goes on in a new worker. Only an isolated
 * host takes a limit. */
static void isolated_time_limit(void) {
    quor_host* host = NULL;
    CHECK_OK(quor_host_open_isolated(QUOR_PROCESS_FAULTS_BUNDLE, &host), quor_host_message(host));
    /* A negative limit and one that is not a number are both refused. They are tried before the
       good limit is set, which is the one the hang below must meet. */
    CHECK(quor_host_set_time_limit(host, -1) == QUOR_USAGE_ERROR);
    CHECK(quor_host_set_time_limit(host, NAN) == QUOR_USAGE_ERROR);
    CHECK_OK(quor_host_set_time_limit(host, 1), quor_host_message(host));
    quor_patch* patch = NULL;
    CHECK_OK(quor_patch_create(host, "Fault Hang", &patch), quor_host_message(host));
    /* At time 1000 the patch hangs, so this call comes back only because the limit of 1 second
       stops it. At time 0, below, the same patch answers. */
    CHECK(quor_patch_evaluate(patch, 1000) == QUOR_EVALUATION_ERROR);
    const char* words = "patch \"Fault Hang\" hung in execute at time 1000: no answer within 1 s, so it was stopped";
    /* Only the start of the message is compared, so more may follow these words. */
    CHECK(strncmp(quor_patch_message(patch), words, strlen(words)) == 0);
    /* The same handle is used again. The worker that hung was stopped, so this needs a new one
       with the patch set up in it. */
    CHECK_OK(quor_patch_evaluate(patch, 0), quor_patch_message(patch));
    quor_patch_release(patch);
    quor_host_release(host);

    quor_host* inProcess = NULL;
    CHECK_OK(quor_host_open(QUOR_PROCESS_FAULTS_BUNDLE, &inProcess), quor_host_message(inProcess));
    /* The limit works by stopping a worker. This host runs patches in the test's own process, so
       even a valid limit is refused. */
    CHECK(quor_host_set_time_limit(inProcess, 1) == QUOR_USAGE_ERROR);
    quor_host_release(inProcess);
}

/* A composition file used as a macro: its published inputs set by name give
 * what `quor eval FILE.json` gives. */
static void macro_file_inputs_by_name(void) {
    quor_host* host = openHost();
    const char* file = QUOR_EXAMPLES_DIR "/blended-noise.json";
    quor_composition* comp = NULL;
    CHECK_OK(quor_composition_open_file(host, file, &comp), quor_host_message(host));
    /* The names have no patch before them, unlike "noise.Seed" elsewhere: "Blend" and "Seed B" are
       inputs that the file publishes, and "Nope" is not one of them. */
    CHECK_OK(quor_composition_set_number(comp, "Blend", 0.3), quor_composition_message(comp));
    CHECK_OK(quor_composition_set_index(comp, "Seed B", 9), quor_composition_message(comp));
    CHECK(quor_composition_set_number(comp, "Nope", 1) == QUOR_USAGE_ERROR);
    CHECK_OK(quor_composition_evaluate(comp, 1.5), quor_composition_message(comp));
    const char* json = NULL;
    size_t length = 0;
    CHECK_OK(quor_composition_output_json(comp, 0, &json, &length), quor_composition_message(comp));
    char command[1024];
    /* "Seed B=9" stands in quotes so that the shell passes it as one argument in spite of its
       space. */
    snprintf(command, sizeof command, "'%s' eval '%s' Blend=0.3 'Seed B=9' --time 1.5 --format json 2>&1", QUOR_BINARY, file);
    char* cli = runShell(command);
    /* The command evaluates the file as if it were a single patch, so its output is the bare value
       and a newline, without the time that the run command puts in front. */
    CHECK(strncmp(cli, json, length) == 0 && strcmp(cli + length, "\n") == 0);
    free(cli);
    quor_composition_release(comp);
    quor_host_release(host);
}

/* A macro file made a patch: its published ports are the patch's ports, set
 * and read with the patch calls, with what `quor eval FILE.json` gives; one
 * that publishes several outputs answers them as one JSON object, as eval
 * does, and not as rows. An isolated host refuses macro files. */
static void macro_file_as_patch(void) {
    quor_host* host = openHost();
    const char* file = QUOR_EXAMPLES_DIR "/blended-noise.json";
    quor_patch* patch = NULL;
    if (getenv("QUOR_TEST_ISOLATED") != NULL) {
        /* The refusal must leave the pointer NULL, so the host is the only handle to release here. */
        CHECK(quor_patch_create(host, file, &patch) == QUOR_USAGE_ERROR && patch == NULL);
        CHECK(strstr(quor_host_message(host), "isolated host") != NULL);
        quor_host_release(host);
        return;
    }
    CHECK_OK(quor_patch_create(host, file, &patch), quor_host_message(host));
    CHECK_OK(quor_patch_set_number(patch, "Blend", 0.3), quor_patch_message(patch));
    /* The text "9" goes through the same reading as a value on the command line, and below it
       reads back as the index 9. */
    CHECK_OK(quor_patch_set_text(patch, "Seed B", "9"), quor_patch_message(patch));
    CHECK(quor_patch_set_number(patch, "Nope", 1) == QUOR_USAGE_ERROR);
    CHECK(quor_patch_set_json(patch, "Seed B", "[1]") == QUOR_USAGE_ERROR);
    double blend = 0;
    uint64_t seed = 0;
    CHECK_OK(quor_patch_input_number(patch, "Blend", &blend), quor_patch_message(patch));
    CHECK_OK(quor_patch_input_index(patch, "Seed B", &seed), quor_patch_message(patch));
    /* The last set of "Seed B" was the refused "[1]", so reading 9 here also shows that a failed
       set keeps the old value. */
    CHECK(blend == 0.3 && seed == 9);
    CHECK_OK(quor_patch_evaluate(patch, 1.5), quor_patch_message(patch));
    const char* json = NULL;
    size_t length = 0;
    CHECK_OK(quor_patch_output_json(patch, &json, &length), quor_patch_message(patch));
    char command[2048];
    snprintf(command, sizeof command, "'%s' eval '%s' Blend=0.3 'Seed B=9' --time 1.5 --format json 2>&1", QUOR_BINARY, file);
    char* cli = runShell(command);
    CHECK(strncmp(cli, json, length) == 0 && strcmp(cli + length, "\n") == 0);
    free(cli);
    size_t count = 0, width = 0;
    const double* rows = NULL;
    CHECK_OK(quor_patch_output_rows(patch, &count, &width, &rows), quor_patch_message(patch));
    /* With one published output the macro file gives rows as a plain patch does. The file with two
       outputs below does not. */
    CHECK(count == 200 && width == 3);
    quor_patch_release(patch);

    /* mkdtemp writes the chosen letters over the X characters, so this has to be an array of its
       own and not a pointer to a literal. */
    char folder[] = "quor-macro-XXXXXX"; /* in the working folder */
    CHECK(mkdtemp(folder) != NULL);
    /* Room for the folder's name and "/two.json", which adds 9 characters. */
    char two[sizeof folder + 16];
    snprintf(two, sizeof two, "%s/two.json", folder);
    FILE* out = fopen(two, "w");
    CHECK(out != NULL);
    /* The file publishes one input and two outputs. Seed leads to patch a alone, while b keeps its
       5, so the two outputs differ in both seed and length. */
    fputs("{\"patches\": {\"a\": {\"class\": \"_Quor_PerlinNoise\", \"inputs\": {\"Iterations\": 2}},"
          " \"b\": {\"class\": \"_Quor_PerlinNoise\", \"inputs\": {\"Iterations\": 3, \"Seed\": 5}}},"
          " \"inputs\": {\"Seed\": \"a.Seed\"}, \"outputs\": {\"First\": \"a.outputStructure\", \"Second\": \"b.outputStructure\"}}",
          out);
    /* Closing writes out what is still buffered. It has to come before the host and the command
       open the file by name. */
    fclose(out);
    CHECK_OK(quor_patch_create(host, two, &patch), quor_host_message(host));
    CHECK_OK(quor_patch_set_index(patch, "Seed", 4), quor_patch_message(patch));
    CHECK_OK(quor_patch_evaluate(patch, 0.25), quor_patch_message(patch));
    /* Each output would make good rows by itself, but rows can describe only one of them. The
       message gives the number of outputs as the reason. */
    CHECK(quor_patch_output_rows(patch, &count, &width, &rows) == QUOR_NOT_ROWS);
    CHECK(strstr(quor_patch_message(patch), "2 outputs") != NULL);
    CHECK_OK(quor_patch_output_json(patch, &json, &length), quor_patch_message(patch));
    snprintf(command, sizeof command, "'%s' eval '%s' Seed=4 --time 0.25 --format json 2>&1", QUOR_BINARY, two);
    cli = runShell(command);
    CHECK(strncmp(cli, json, length) == 0 && strcmp(cli + length, "\n") == 0);
    free(cli);
    quor_patch_release(patch);
    /* The file goes only after the command has read it too, and before the folder, since rmdir
       removes empty folders only. */
    remove(two);
    rmdir(folder);
    quor_host_release(host);
}

/* Runs the one case named on the command line, so each case has a process to itself and changes to
   the environment do not reach the next. The exit status is 0 when every check held, 1 when some
   failed and 2 for a missing or unknown name. */
int main(int argc, char** argv) {
    static const struct {
        const char* name;
        void (*run)(void);
    } tests[] = {
        {"patch_matches_eval", patch_matches_eval},
        {"composition_matches_run", composition_matches_run},
        {"errors_carry_cli_messages", errors_carry_cli_messages},
        {"rows_lifetime_and_no_leaks", rows_lifetime_and_no_leaks},
        {"wrong_thread_is_refused", wrong_thread_is_refused},
        {"host_listing_default_path_and_frames", host_listing_default_path_and_frames},
        {"bundle_faults_become_errors", bundle_faults_become_errors},
        {"rows_however_built", rows_however_built},
        {"host_released_first", host_released_first},
        {"rows_setters_match_json", rows_setters_match_json},
        {"inputs_and_listings", inputs_and_listings},
        {"warning_callback_and_status_names", warning_callback_and_status_names},
        {"scalar_outputs", scalar_outputs},
        {"isolated_time_limit", isolated_time_limit},
        {"macro_file_inputs_by_name", macro_file_inputs_by_name},
        {"macro_file_as_patch", macro_file_as_patch},
    };
    if (argc != 2) {
        fprintf(stderr, "usage: %s CASE\n", argv[0]);
        return 2;
    }
    for (size_t i = 0; i < sizeof tests / sizeof tests[0]; ++i) {
        /* A new case has to be added to the table above as well, since this is the only way to
           reach it. */
        if (strcmp(argv[1], tests[i].name) == 0) {
            tests[i].run();
            return failures == 0 ? 0 : 1;
        }
    }
    fprintf(stderr, "unknown case %s\n", argv[1]);
    return 2;
}
