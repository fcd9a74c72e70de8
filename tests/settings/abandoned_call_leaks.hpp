#pragma once
// For the leak checker of the sanitizer build: GIO's own small allocations inside a blocking
// libsecret call that the store's bound gave up on, still running on its thread when the
// test program ends. Nothing of ours is below them; GLib has no frame pointers, so the
// checker needs the slow unwinder to see the libsecret frame the suppressions name.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() {
    return "leak:secret_password_lookupv_sync\n"
           "leak:secret_password_clearv_sync\n"
           "leak:secret_password_storev_sync\n";
}
