// Following an update run of Zemora's updater from Node.js (Electron's main
// process included) through zemora_status.dll, with the FFI module koffi
// (2.9 or later, for wchar_t strings): `npm install koffi`. The DLL is 32-bit,
// so this runs in a 32-bit (ia32) Node on Windows. Every function and
// callback is __stdcall, as client/zemora_status.h declares.
//
//   node zemora-status-node.js [PIPE]
'use strict';

const path = require('path');
const koffi = require('koffi');

const lib = koffi.load(path.join(__dirname, 'zemora_status.dll'));

koffi.opaque('zemora_status_client');
const PacketFn = koffi.proto(
  'int32_t __stdcall zemora_status_packet_fn(void *context, int32_t code, int32_t parameter, int32_t has_parameter)');
const EventFn = koffi.proto(
  'void __stdcall zemora_status_event_fn(void *context, int32_t event, uint32_t system_error)');

const zemora = {
  create: lib.func('zemora_status_client *__stdcall zemora_status_create(void)'),
  destroy: lib.func('void __stdcall zemora_status_destroy(zemora_status_client *client)'),
  follow: lib.func(
    'int32_t __stdcall zemora_status_follow(zemora_status_client *client, const wchar_t *pipe, uint32_t wait_ms, uint32_t poll_ms, int32_t follow_relaunch, zemora_status_packet_fn *on_packet, zemora_status_event_fn *on_event, void *context)'),
  cancel: lib.func('void __stdcall zemora_status_cancel(zemora_status_client *client)'),
  describe: lib.func('const wchar_t *__stdcall zemora_status_describe(int32_t code, int32_t parameter)'),
  progressWindow: lib.func(
    'int32_t __stdcall zemora_status_progress_window(void *owner, const wchar_t *pipe, uint32_t wait_ms, const wchar_t *install_dir)'),
};

// The values of client/zemora_status.h.
const END = {
  ZEMORA_STATUS_END_NO_SERVER: 0,
  ZEMORA_STATUS_END_CLOSED: 1,
  ZEMORA_STATUS_END_BAD_PACKET: 2,
  ZEMORA_STATUS_END_STOPPED: 3,
  ZEMORA_STATUS_END_UNTRUSTED: 4,
  ZEMORA_STATUS_END_BAD_ARGUMENT: -1,
};
const EVENT = {
  ZEMORA_STATUS_EVENT_CONNECTED: 1,
  ZEMORA_STATUS_EVENT_NO_SERVER: 2,
  ZEMORA_STATUS_EVENT_CLOSED: 3,
  ZEMORA_STATUS_EVENT_BAD_PACKET: 4,
};

function follow(pipe) {
  const client = zemora.create();
  const onPacket = koffi.register((context, code, parameter, hasParameter) => {
    const words = zemora.describe(code, parameter);
    console.log(hasParameter ? `${code} ${parameter} ${words}` : `${code} - ${words}`);
    return 1;
  }, koffi.pointer(PacketFn));
  const onEvent = koffi.register((context, event, systemError) => {
    if (event === EVENT.ZEMORA_STATUS_EVENT_NO_SERVER) console.log(`no updater (error ${systemError})`);
  }, koffi.pointer(EventFn));
  // .async runs the blocking follow on a worker thread; koffi brings the
  // callbacks back to this thread.
  zemora.follow.async(client, pipe, 10000, 0, 1, onPacket, onEvent, null, (err, end) => {
    koffi.unregister(onPacket);
    koffi.unregister(onEvent);
    zemora.destroy(client);
    if (err) throw err;
    process.exitCode = end === END.ZEMORA_STATUS_END_CLOSED ? 0 : 1;
  });
}

follow(process.argv[2] || null);
