// A whole window for the query form: its view, the event-loop services and
// the dialogs in one object, as the desktop program's form widget and the
// tests' recording fake provide them.
#pragma once

#include "search/event_services.h"
#include "search/form_dialogs.h"
#include "search/form_view.h"

class QueryWindow : public FormView, public EventServices, public FormDialogs {};
