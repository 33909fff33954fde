#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcStartup)

// Milestones of the start, in ms since the program was loaded, for finding where the wait before
// the first list goes. Off unless the rules enable them: QT_LOGGING_RULES="kestrun.startup.debug=true".
void startupMark(const char *what);
