#pragma once

// What a screen reader learns of the window's controls beyond what Qt Quick tells it by itself:
// a drop-down's chosen option as its value, read after its label (the name), as a combo box's value
// is; and a disabled control as disabled (Qt Quick 6.4 reports every control enabled). Installed once,
// before the first window, by prepareKestrunUi().
void installAccessibleControls();
