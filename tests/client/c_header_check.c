/* The C interface from C itself, through zemora_status.dll: the header must
 * compile as strict C, the DLL must export every name undecorated, and a
 * call across the DLL boundary must come back with the documented result. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#define ZEMORA_STATUS_DLL
#include "zemora_status.h"

/* Returns 1 for every packet and ignores all of its arguments; it exists so that a callback with
   the header's calling convention and signature can be passed across the DLL boundary. */
static int32_t ZEMORA_STATUS_CALL on_packet(void *context, int32_t code, int32_t parameter,
                                            int32_t has_parameter) {
  (void)context;
  (void)code;
  (void)parameter;
  (void)has_parameter;
  return 1;
}

/* The context is the two-element array `last` from main: event goes to index 0 and the system
   error, cast to int32_t, to index 1, so main can read both after follow returns. */
static void ZEMORA_STATUS_CALL on_event(void *context, int32_t event, uint32_t system_error) {
  int32_t *last = (int32_t *)context;
  last[0] = event;
  last[1] = (int32_t)system_error;
}

int main(void) {
  static const char *const names[] = {
      "zemora_status_create", "zemora_status_destroy", "zemora_status_follow",
      "zemora_status_cancel", "zemora_status_describe", "zemora_status_progress_window"};
  /* GetModuleHandleW finds only a module already loaded in this process, so the check fails unless
     the program loaded zemora_status.dll at startup. */
  HMODULE dll = GetModuleHandleW(L"zemora_status.dll");
  int32_t last[2] = {0, 0};
  zemora_status_client *client;
  int32_t end;
  size_t i;
  if (!dll) {
    printf("zemora_status.dll is not loaded\n");
    return 1;
  }
  /* GetProcAddress looks up each name exactly as written, so any export carrying a decorated name
     fails here. */
  for (i = 0; i < sizeof names / sizeof names[0]; ++i) {
    if (!GetProcAddress(dll, names[i])) {
      printf("not exported undecorated: %s\n", names[i]);
      return 1;
    }
  }
  client = zemora_status_create();
  /* Nothing serves this pipe name, so follow must end with NO_SERVER and, through on_event, leave
     event NO_SERVER and ERROR_FILE_NOT_FOUND in last. */
  end = zemora_status_follow(client, L"zemora-c-check-nobody", 50, 0, 1, on_packet, on_event,
                             last);
  zemora_status_destroy(client);
  if (end != ZEMORA_STATUS_END_NO_SERVER || last[0] != ZEMORA_STATUS_EVENT_NO_SERVER ||
      last[1] != ERROR_FILE_NOT_FOUND) {
    printf("follow without a server: end %d, event %d, error %d\n", (int)end, (int)last[0],
           (int)last[1]);
    return 1;
  }
  /* The result is compared with wcscmp, so describe must hand back a wide, null-terminated string. */
  if (wcscmp(zemora_status_describe(2012, 0), L"Zemora is up to date.") != 0) {
    printf("describe 2012 gave another text\n");
    return 1;
  }
  printf("ok\n");
  return 0;
}
