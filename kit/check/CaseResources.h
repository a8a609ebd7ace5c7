/* The resource ids of the tables that the check carries (KestrelCheck.rc and CaseTable.cpp). */
#pragma once

#define kCommandLinesTable 101
#define kPlantedDllNamesTable 102
#define kLauncherNamesTable 103
#define kInstallPathLengthsTable 104
#define kVersionStringsTable 105
