/* The status client for programs in any language: follow an update run of
 * Update.exe on its status pipe, and show it in a ready-made progress window.
 *
 * Plain C. Every function and every callback uses the __stdcall convention
 * (ZEMORA_STATUS_CALL), the one Win32 uses and the default of .NET's
 * P/Invoke; the DLL zemora_status.dll exports the names undecorated.
 * Strings are UTF-16 (wchar_t, 16 bits on Windows). Link the static library
 * status_client (and status_window for the window) or define
 * ZEMORA_STATUS_DLL and link the DLL's import library.
 */
#ifndef ZEMORA_STATUS_H
#define ZEMORA_STATUS_H

#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZEMORA_STATUS_CALL __stdcall
#if defined(ZEMORA_STATUS_BUILDING_DLL)
#define ZEMORA_STATUS_API __declspec(dllexport)
#elif defined(ZEMORA_STATUS_DLL)
#define ZEMORA_STATUS_API __declspec(dllimport)
#else
#define ZEMORA_STATUS_API
#endif

/* One follower of the pipe; one thread follows with it at a time. */
typedef struct zemora_status_client zemora_status_client;

/* The event argument of zemora_status_event_fn. */
#define ZEMORA_STATUS_EVENT_CONNECTED 1  /* connected to an updater */
#define ZEMORA_STATUS_EVENT_NO_SERVER 2  /* no pipe, or another user's (error 5) */
#define ZEMORA_STATUS_EVENT_CLOSED 3     /* the updater closed the pipe */
#define ZEMORA_STATUS_EVENT_BAD_PACKET 4 /* the stream broke the wire format */

/* What zemora_status_follow returns. */
#define ZEMORA_STATUS_END_NO_SERVER 0  /* no pipe within wait_ms at the start */
#define ZEMORA_STATUS_END_CLOSED 1     /* the run is over */
#define ZEMORA_STATUS_END_BAD_PACKET 2 /* the stream cannot be trusted */
#define ZEMORA_STATUS_END_STOPPED 3    /* on_packet returned 0, or cancelled */
#define ZEMORA_STATUS_END_UNTRUSTED 4  /* a process of another user serves it */
#define ZEMORA_STATUS_END_BAD_ARGUMENT (-1)

/* What zemora_status_progress_window returns. */
#define ZEMORA_PROGRESS_NO_UPDATER 0 /* no updater to follow */
#define ZEMORA_PROGRESS_UP_TO_DATE 1 /* nothing was offered */
#define ZEMORA_PROGRESS_INSTALLED 2  /* a new version is in place */
#define ZEMORA_PROGRESS_RESTARTED 3  /* ... and the user restarted into it */
#define ZEMORA_PROGRESS_HANDED_OVER 4 /* a full installer waits for the caller */
#define ZEMORA_PROGRESS_FAILED 5     /* the check, download or install failed */
#define ZEMORA_PROGRESS_CLOSED 6     /* closed before the end; the run goes on */

/* A status packet or a reply to a state request (codes 1008 and 1009).
 * has_parameter is 0 for the 5-byte packets. Return nonzero to go on. */
typedef int32_t(ZEMORA_STATUS_CALL *zemora_status_packet_fn)(void *context, int32_t code,
                                                             int32_t parameter,
                                                             int32_t has_parameter);
/* How the connection goes; system_error is a Win32 error code or 0. */
typedef void(ZEMORA_STATUS_CALL *zemora_status_event_fn)(void *context, int32_t event,
                                                         uint32_t system_error);

/* A new follower, or NULL without memory. */
ZEMORA_STATUS_API zemora_status_client *ZEMORA_STATUS_CALL zemora_status_create(void);
/* Frees it; no follow may be running on it. NULL is allowed. */
ZEMORA_STATUS_API void ZEMORA_STATUS_CALL zemora_status_destroy(zemora_status_client *client);

/* Connects to the pipe (NULL or empty: the updater's default name; a bare
 * name means \\.\pipe\NAME), waiting up to wait_ms for it, asks for both
 * track states at once and then every poll_ms (0: never), and calls
 * on_packet for each packet until the run is over. With follow_relaunch
 * nonzero it follows the new updater after code 2019. Blocks; callbacks
 * come on the calling thread; either may be NULL. Returns ZEMORA_STATUS_END_*. */
ZEMORA_STATUS_API int32_t ZEMORA_STATUS_CALL zemora_status_follow(
    zemora_status_client *client, const wchar_t *pipe, uint32_t wait_ms, uint32_t poll_ms,
    int32_t follow_relaunch, zemora_status_packet_fn on_packet, zemora_status_event_fn on_event,
    void *context);

/* From any thread: ends the follow under way on `client` (and any later
 * one) with ZEMORA_STATUS_END_STOPPED. */
ZEMORA_STATUS_API void ZEMORA_STATUS_CALL zemora_status_cancel(zemora_status_client *client);

/* What a status code (or a state reply) means, in the words the progress
 * window shows; never NULL. The text lives as long as the program. */
ZEMORA_STATUS_API const wchar_t *ZEMORA_STATUS_CALL zemora_status_describe(int32_t code,
                                                                           int32_t parameter);

/* Shows the progress window and follows the run on `pipe` (as in
 * zemora_status_follow) until the user closes it. `owner` is the caller's
 * window (an HWND) or NULL. "Restart now" starts zemora.exe in install_dir
 * (NULL: the install folder the installer recorded for this user). Returns
 * ZEMORA_PROGRESS_*. */
ZEMORA_STATUS_API int32_t ZEMORA_STATUS_CALL zemora_status_progress_window(
    void *owner, const wchar_t *pipe, uint32_t wait_ms, const wchar_t *install_dir);

#ifdef __cplusplus
}
#endif

#endif /* ZEMORA_STATUS_H */
