// The export of libsupport_test_module.so, which the library-wrapper test finds by name.
#pragma once

extern "C" int zo_test_module_answer();
