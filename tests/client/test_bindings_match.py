"""The C# declarations and the Node example in docs/ say what the C header
says: the same functions with the same parameter types, __stdcall
everywhere, the same callbacks and constant values; and the DLL exports
every function under its plain name. Where the tools are present, the C#
file compiles (mcs) and the JavaScript parses (node --check)."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("ZEMORA_SOURCE_DIR", os.path.join(HERE, "../.."))
BIN_DIR = os.environ.get("ZEMORA_BIN_DIR", os.path.join(SOURCE_DIR, "build", "bin"))
HEADER = os.path.join(SOURCE_DIR, "client", "zemora_status.h")
CSHARP = os.path.join(SOURCE_DIR, "docs", "ZemoraStatus.cs")
NODE = os.path.join(SOURCE_DIR, "docs", "zemora-status-node.js")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def squeeze(text):
    return re.sub(r"\s+", " ", text).strip()


def c_kind(c_type, callbacks):
    """What crosses the boundary, in words both sides can be mapped to."""
    t = squeeze(c_type).replace(" *", "*")
    if t in ("int32_t",):
        return "i32"
    if t == "uint32_t":
        return "u32"
    if t == "void":
        return "void"
    if t == "const wchar_t*":
        return "wstr"
    base = t.rstrip("*")
    if base in callbacks:
        return "fn:" + base
    if t.endswith("*"):
        return "ptr"
    raise ValueError("unmapped C type: " + c_type)


def split_params(text):
    text = squeeze(text)
    if text in ("", "void"):
        return []
    out = []
    for param in text.split(","):
        param = param.strip()
        m = re.match(r"(.*?[\s*])(\w+)$", param)
        out.append(m.group(1).strip())
    return out


def parse_header(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    constants = {m.group(1): int(m.group(2)) for m in
                 re.finditer(r"#define (ZEMORA_(?:STATUS|PROGRESS)_[A-Z_]+) \(?(-?\d+)\)?", text)}
    text = re.sub(r"^#.*$", "", text, flags=re.M)
    callbacks = {}
    for m in re.finditer(r"typedef\s+(\w+)\s*\(\s*ZEMORA_STATUS_CALL\s*\*\s*(\w+)\)\s*\((.*?)\);",
                         text, re.S):
        callbacks[m.group(2)] = (m.group(1), split_params(m.group(3)))
    functions = {}
    for m in re.finditer(r"ZEMORA_STATUS_API\s+(.*?)\s*ZEMORA_STATUS_CALL\s+(\w+)\s*\((.*?)\);",
                         text, re.S):
        functions[m.group(2)] = (m.group(1), split_params(m.group(3)))
    kinds = {name: (c_kind(ret, callbacks), [c_kind(p, callbacks) for p in params])
             for name, (ret, params) in functions.items()}
    callback_kinds = {name: (c_kind(ret, callbacks), [c_kind(p, callbacks) for p in params])
                      for name, (ret, params) in callbacks.items()}
    return constants, kinds, callback_kinds, functions, callbacks


CS_KINDS = {"int": "i32", "uint": "u32", "void": "void", "IntPtr": "ptr"}


def cs_kind(param, delegates):
    param = squeeze(param)
    if "UnmanagedType.LPWStr" in param and re.search(r"\bstring\b", param):
        return "wstr"
    type_name = re.sub(r"\[.*?\]", "", param).split()[0]
    if type_name in delegates:
        return "fn:" + delegates[type_name]
    return CS_KINDS[type_name]


def parse_csharp(text):
    constants = {m.group(1): int(m.group(2)) for m in
                 re.finditer(r"public const int (\w+) = (-?\d+);", text)}
    delegates = {}  # C# name -> C typedef, from the comment above each
    delegate_sigs = {}
    for m in re.finditer(r"// (zemora_status_\w+_fn).*?\n\s*\[UnmanagedFunctionPointer\("
                         r"CallingConvention\.(\w+)\)\]\s*public delegate (\w+) (\w+)\((.*?)\);",
                         text, re.S):
        c_name, convention, ret, name, params = m.groups()
        delegates[name] = c_name
        delegate_sigs[c_name] = (convention, ret, params)
    callback_kinds = {c: (conv, CS_KINDS[ret], [cs_kind(p, delegates) for p in params.split(",")])
                      for c, (conv, ret, params) in delegate_sigs.items()}
    functions = {}
    for m in re.finditer(r"\[DllImport\(Dll, EntryPoint = \"(\w+)\", CallingConvention = "
                         r"CallingConvention\.(\w+)[^\]]*\)\]\s*public static extern (\w+) \w+\((.*?)\);",
                         text, re.S):
        entry, convention, ret, params = m.groups()
        params = [p for p in re.split(r",(?![^\[]*\])", params) if p.strip()]
        functions[entry] = (convention, CS_KINDS[ret], [cs_kind(p, delegates) for p in params])
    return constants, functions, callback_kinds


def parse_node(text):
    prototypes = {}
    stdcall_everywhere = True
    for m in re.finditer(r"(?:lib\.func|koffi\.proto)\(\s*'([^']*)'\)", text):
        p = re.match(r"(.*?[\s*])(__stdcall\s+)?(\w+)\((.*)\)$", squeeze(m.group(1)))
        stdcall_everywhere = stdcall_everywhere and p.group(2) is not None
        prototypes[p.group(3)] = (p.group(1), p.group(4))
    constants = {m.group(1): int(m.group(2)) for m in
                 re.finditer(r"(ZEMORA_\w+): (-?\d+),", text)}
    return prototypes, constants, stdcall_everywhere


class BindingsMatchTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        (cls.constants, cls.functions, cls.callbacks,
         cls.c_functions, cls.c_callbacks) = parse_header(read(HEADER))

    def test_the_header_is_read_whole(self):
        self.assertEqual(len(self.functions), 6)
        self.assertEqual(set(self.callbacks), {"zemora_status_packet_fn", "zemora_status_event_fn"})
        self.assertEqual(len(self.constants), 17)

    def test_csharp_declares_what_the_header_does(self):
        constants, functions, callbacks = parse_csharp(read(CSHARP))
        self.assertEqual(constants, self.constants)
        self.assertEqual(set(functions), set(self.functions))
        for name, (ret, params) in self.functions.items():
            with self.subTest(function=name):
                convention, cs_ret, cs_params = functions[name]
                self.assertEqual(convention, "StdCall")
                # A returned string stays the DLL's: C# takes it as a pointer.
                self.assertEqual(cs_ret, "ptr" if ret == "wstr" else ret)
                self.assertEqual(cs_params, params)
        self.assertEqual(set(callbacks), set(self.callbacks))
        for name, (ret, params) in self.callbacks.items():
            with self.subTest(callback=name):
                self.assertEqual(callbacks[name], ("StdCall", ret, params))

    def test_the_node_example_declares_what_the_header_does(self):
        prototypes, constants, stdcall = parse_node(read(NODE))
        self.assertTrue(stdcall, "a declaration without __stdcall")
        expected = dict(self.c_functions)
        expected.update(self.c_callbacks)
        self.assertEqual(set(prototypes), set(expected))
        for name, (ret, params) in expected.items():
            with self.subTest(name=name):
                node_ret, node_params = prototypes[name]
                self.assertEqual(squeeze(node_ret).replace(" *", "*"),
                                 squeeze(ret).replace(" *", "*"))
                # koffi takes a callback as a pointer to its prototype; in C
                # the typedef is the pointer already.
                node_types = [squeeze(p).replace(" *", "*") for p in split_params(node_params)]
                node_types = [t[:-1] if t[:-1] in self.c_callbacks else t for t in node_types]
                self.assertEqual(node_types, [squeeze(p).replace(" *", "*") for p in params])
        for name, value in constants.items():
            self.assertEqual(self.constants.get(name), value, name)
        self.assertTrue({n for n in self.constants if n.startswith(("ZEMORA_STATUS_END",
                                                                    "ZEMORA_STATUS_EVENT"))}
                        <= set(constants))

    @unittest.skipIf(shutil.which("i686-w64-mingw32-objdump") is None, "no objdump")
    def test_the_dll_exports_every_function_by_its_plain_name(self):
        dll = os.path.join(BIN_DIR, "zemora_status.dll")
        dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", dll], check=True,
                              capture_output=True, text=True).stdout
        exported = set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)$", dump, re.M))
        self.assertLessEqual(set(self.functions), exported)

    @unittest.skipIf(shutil.which("mcs") is None, "no C# compiler (mono-mcs)")
    def test_the_csharp_file_compiles(self):
        with tempfile.TemporaryDirectory() as out:
            done = subprocess.run(["mcs", "-target:library", "-out:" + os.path.join(out, "z.dll"),
                                   CSHARP], capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    @unittest.skipIf(shutil.which("node") is None, "no node")
    def test_the_node_example_parses(self):
        done = subprocess.run(["node", "--check", NODE], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)


if __name__ == "__main__":
    unittest.main()
