// P/Invoke declarations for zemora_status.dll, the status client of the
// Zemora updater (the C interface in client/zemora_status.h). Copy this file
// into a .NET project that runs as a 32-bit (x86) process and ships
// zemora_status.dll beside it. Every function and callback is __stdcall
// (CallingConvention.StdCall); strings are UTF-16.
//
// Keep a delegate passed to Follow alive (in a field or local that outlives
// the call) until Follow has returned: the DLL calls it until then.
using System;
using System.Runtime.InteropServices;

namespace Zemora.Updater
{
    public static class ZemoraStatus
    {
        private const string Dll = "zemora_status.dll";

        // The event argument of EventCallback.
        public const int ZEMORA_STATUS_EVENT_CONNECTED = 1;
        public const int ZEMORA_STATUS_EVENT_NO_SERVER = 2;
        public const int ZEMORA_STATUS_EVENT_CLOSED = 3;
        public const int ZEMORA_STATUS_EVENT_BAD_PACKET = 4;

        // What Follow returns.
        public const int ZEMORA_STATUS_END_NO_SERVER = 0;
        public const int ZEMORA_STATUS_END_CLOSED = 1;
        public const int ZEMORA_STATUS_END_BAD_PACKET = 2;
        public const int ZEMORA_STATUS_END_STOPPED = 3;
        public const int ZEMORA_STATUS_END_UNTRUSTED = 4;
        public const int ZEMORA_STATUS_END_BAD_ARGUMENT = -1;

        // What ProgressWindow returns.
        public const int ZEMORA_PROGRESS_NO_UPDATER = 0;
        public const int ZEMORA_PROGRESS_UP_TO_DATE = 1;
        public const int ZEMORA_PROGRESS_INSTALLED = 2;
        public const int ZEMORA_PROGRESS_RESTARTED = 3;
        public const int ZEMORA_PROGRESS_HANDED_OVER = 4;
        public const int ZEMORA_PROGRESS_FAILED = 5;
        public const int ZEMORA_PROGRESS_CLOSED = 6;

        // zemora_status_packet_fn: return nonzero to go on.
        [UnmanagedFunctionPointer(CallingConvention.StdCall)]
        public delegate int PacketCallback(IntPtr context, int code, int parameter, int hasParameter);

        // zemora_status_event_fn
        [UnmanagedFunctionPointer(CallingConvention.StdCall)]
        public delegate void EventCallback(IntPtr context, int statusEvent, uint systemError);

        [DllImport(Dll, EntryPoint = "zemora_status_create", CallingConvention = CallingConvention.StdCall)]
        public static extern IntPtr Create();

        [DllImport(Dll, EntryPoint = "zemora_status_destroy", CallingConvention = CallingConvention.StdCall)]
        public static extern void Destroy(IntPtr client);

        [DllImport(Dll, EntryPoint = "zemora_status_follow", CallingConvention = CallingConvention.StdCall,
                   CharSet = CharSet.Unicode)]
        public static extern int Follow(IntPtr client, [MarshalAs(UnmanagedType.LPWStr)] string pipe,
                                        uint waitMs, uint pollMs, int followRelaunch,
                                        PacketCallback onPacket, EventCallback onEvent, IntPtr context);

        [DllImport(Dll, EntryPoint = "zemora_status_cancel", CallingConvention = CallingConvention.StdCall)]
        public static extern void Cancel(IntPtr client);

        // The text lives as long as the process: read it with
        // Marshal.PtrToStringUni, never free it.
        [DllImport(Dll, EntryPoint = "zemora_status_describe", CallingConvention = CallingConvention.StdCall)]
        public static extern IntPtr Describe(int code, int parameter);

        [DllImport(Dll, EntryPoint = "zemora_status_progress_window", CallingConvention = CallingConvention.StdCall,
                   CharSet = CharSet.Unicode)]
        public static extern int ProgressWindow(IntPtr owner, [MarshalAs(UnmanagedType.LPWStr)] string pipe,
                                                uint waitMs, [MarshalAs(UnmanagedType.LPWStr)] string installDir);
    }
}
