/* The capsule module's declared telemetry: the one way a program outside the
 * module (the flight tool, campaigns, replays) reads a capsule's state.
 *
 * The module exports a plain C function, looked up by name in the loaded
 * library:
 *
 *     int ostrel1_telemetry(OBJHANDLE vessel, Ostrel1Telemetry *out);
 *
 * The caller sets out->version to OSTREL1_TELEMETRY_VERSION and out->size to
 * sizeof(Ostrel1Telemetry) as it was compiled. The module fills at most
 * out->size bytes and returns with out->size set to the bytes it filled and
 * out->version to its own layout version, so:
 *   - an older caller (smaller struct) gets the leading fields it knows;
 *   - a newer caller (larger struct) learns which trailing fields the module
 *     did not fill: a field is valid only when it ends within out->size.
 * Fields are only ever appended, never moved, resized or reused; every
 * append raises OSTREL1_TELEMETRY_VERSION.
 *
 * Plain C and fixed-size types only, so the layout does not depend on the
 * compiler or on the module's classes. */
#ifndef OSTREL1_TELEMETRY_H
#define OSTREL1_TELEMETRY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OSTREL1_TELEMETRY_VERSION 2u
/* The exported function's name, for dlsym / GetProcAddress. */
#define OSTREL1_TELEMETRY_SYMBOL "ostrel1_telemetry"
/* Room for the longest target name the capsule accepts plus its terminator. */
#define OSTREL1_TELEMETRY_TARGET_CHARS 256

/* The refusal list (version 2): how many refusals the record keeps, and the
 * room for each one's text with its terminator. */
#define OSTREL1_TELEMETRY_REFUSALS 8
#define OSTREL1_TELEMETRY_REFUSAL_CHARS 64

/* Return values. */
#define OSTREL1_TELEMETRY_OK 0
#define OSTREL1_TELEMETRY_NO_RECORD (-1)      /* out is null */
#define OSTREL1_TELEMETRY_TOO_SMALL (-2)      /* out->size is below the first version's layout */
#define OSTREL1_TELEMETRY_NOT_A_CAPSULE (-3)  /* the handle is no capsule of this module */

/* edl_state values. */
#define OSTREL1_EDL_OFF 0
#define OSTREL1_EDL_GUIDED 1         /* the guided bank law */
#define OSTREL1_EDL_SCHEDULE 2       /* the altitude schedule, flown while no target is found */
#define OSTREL1_EDL_POWERED_LANDING 3

/* bank_reversal_state values. */
#define OSTREL1_BANKED_LEFT 0
#define OSTREL1_BANKED_RIGHT 1
#define OSTREL1_NO_REVERSALS 2 /* the terminal bands */

/* guidance_mode values. */
#define OSTREL1_GUIDANCE_CLASSIC 0
#define OSTREL1_GUIDANCE_PRECISION 1

/* precision_warnings bits. */
#define OSTREL1_PRECISION_TARGET_OUT_OF_REACH 1u /* even the limiting bank cannot null the predicted miss */
#define OSTREL1_PRECISION_CANNOT_STOP 2u         /* the propellant cannot stop the capsule from its hand-over */

/* Refusal kinds. */
#define OSTREL1_REFUSAL_TARGET_ENTRY 1   /* the target box refused an entry; text: the entry */
#define OSTREL1_REFUSAL_SCENARIO_VALUE 2 /* a value of the capsule's scenario lines was not taken; text:
                                          * the keyword and the value as written, field: its place */

/* One thing the capsule refused: the module has no log and the crew sees
 * only the HUD, so this is how a driver of the simulation hears of it. */
typedef struct Ostrel1Refusal {
  int32_t kind;  /* OSTREL1_REFUSAL_* */
  int32_t field; /* a scenario value's place in its line, from 1; 0 for the target box */
  char text[OSTREL1_TELEMETRY_REFUSAL_CHARS]; /* always NUL-terminated; longer texts are cut to fit */
} Ostrel1Refusal;

typedef struct Ostrel1Telemetry {
  uint32_t version; /* in: the caller's layout; out: the module's */
  uint32_t size;    /* in: bytes the caller has; out: bytes filled */

  /* ---- version 1 ---- */
  /* Mode and phase. */
  int32_t automatic_mode;      /* 1 while the automatic entry, descent and landing runs */
  int32_t edl_state;           /* OSTREL1_EDL_* */
  int32_t landing_burn_active; /* 1 once the landing engines have lit */

  /* Event flags, 1 once it happened. */
  int32_t nosecone_jettisoned;
  int32_t fairings_jettisoned;
  int32_t trunk_jettisoned;
  int32_t hatch_removed;
  int32_t heatshield_charred;

  /* Landing target: the capsule's own target name, "" for none (the
   * capsule's "NULL" placeholder is reported as ""). Always NUL-terminated;
   * a longer name is cut to fit. target_found is 1 when the name resolves
   * to an object or a base of the body the capsule orbits. */
  char target_name[OSTREL1_TELEMETRY_TARGET_CHARS];
  int32_t target_found;

  /* Bank guidance. */
  int32_t bank_reversal_state; /* OSTREL1_BANKED_*, OSTREL1_NO_REVERSALS */
  int32_t bank_reversal_count; /* reversals flown since the capsule was set up */
  int32_t guidance_mode;       /* OSTREL1_GUIDANCE_* */
  double bank_command_deg;     /* commanded bank, positive to the right */
  double bank_correction_deg;  /* the range predictor's correction to the bank magnitude */

  /* Target tracking (last good values; 0 before any). */
  double range_to_go_m;    /* straight-line distance to the target */
  double cross_range_m;    /* positive: target to the right of the track */
  double target_bearing_deg;

  /* Precision-mode figures; 0 in the classic mode, which predicts no miss. */
  double predicted_miss_m;     /* along-track at the hand-over; positive: the landing falls short */
  double divert_m;             /* the powered landing's gate shift from its natural stop */
  uint32_t precision_warnings; /* OSTREL1_PRECISION_* bits */
  uint32_t reserved0;          /* keeps the doubles below 8-byte aligned */

  /* Mechanisms: state machine value and animation position 0..1. */
  int32_t solar_deploy_state;
  int32_t solar_track_state;
  int32_t grapple_state;
  int32_t hatch_state;
  int32_t trunk_release_state;
  int32_t reserved1;
  double solar_deploy_pos; /* 1 folded, 0 spread */
  double solar_track_pos;
  double grapple_pos;
  double hatch_pos;
  double trunk_release_pos;

  /* Mass and engines. */
  double ballast_kg;
  double payload_kg;
  double landing_engine_level[4]; /* 0..1 each, as the capsule last set it */

  /* ---- version 2 ---- */
  /* Refusals since the capsule was set up. refusal_count only grows; the
   * n-th refusal (counting from 0) is refusals[n % OSTREL1_TELEMETRY_REFUSALS]
   * while n >= refusal_count - OSTREL1_TELEMETRY_REFUSALS, so a reader that
   * remembers the count it last saw reads exactly the new ones, and knows
   * how many it missed when more came than the list keeps. */
  uint32_t refusal_count;
  uint32_t reserved2;
  Ostrel1Refusal refusals[OSTREL1_TELEMETRY_REFUSALS];
} Ostrel1Telemetry;

/* The exported function and its type. The handle is the host's OBJHANDLE
 * (a void pointer) of the vessel asked about. Programs look the function up
 * by name in the library the host loaded for that vessel; they never link
 * the module. */
int ostrel1_telemetry(void *vessel, Ostrel1Telemetry *out);
typedef int (*Ostrel1TelemetryFunc)(void *vessel, Ostrel1Telemetry *out);

/* Size of the first version's layout: the smallest out->size accepted. */
#define OSTREL1_TELEMETRY_V1_SIZE \
  ((uint32_t)(offsetof(Ostrel1Telemetry, landing_engine_level) + 4 * sizeof(double)))

/* Size of the second version's layout: a record this long holds the refusals. */
#define OSTREL1_TELEMETRY_V2_SIZE \
  ((uint32_t)(offsetof(Ostrel1Telemetry, refusals) + OSTREL1_TELEMETRY_REFUSALS * sizeof(Ostrel1Refusal)))

#ifdef __cplusplus
}
#endif

#endif /* OSTREL1_TELEMETRY_H */
