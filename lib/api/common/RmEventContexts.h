// register_rm_event_contexts makes every event class known to the object
// decoder under its type code, so that a process that reads events (the
// resource manager, a scheduler's side of the programming interface)
// decodes each as its own class. Call it before the first event is read;
// calling it again changes nothing. Thread-safe as Context::register_context.
#pragma once

void register_rm_event_contexts();
