#pragma once

class MainWindow;

// T1: the panel's start state, Idle.
void EnterIdleState(MainWindow& window);
// The selection handler of the name list 列表框1.
void OnNameListSelection(MainWindow& window);
