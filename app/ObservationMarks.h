#pragma once

class CMainApp;

// The effects of an observation mark ("V") on the context: the object's flag, the number of
// marked objects, and the port's channel (created on the first mark of the port), its
// observed count and its alarm window's row count. Index is the position in the objects list.
void MarkObjectObserved(CMainApp& app, int index);
void UnmarkObjectObserved(CMainApp& app, int index);
