/*
 * Names the calling thread and ignores a failure to do so.
 */
#include <pthread.h>

#include "vr/thread_name.h"

namespace brivane::vr {

void name_this_thread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

}  // namespace brivane::vr
