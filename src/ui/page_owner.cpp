/*
 * Reparents the controller to the page; a null on either side does nothing.
 */
#include "ui/page_owner.h"

void PageOwner::give(QObject *controller, QObject *page) {
    if (controller && page)
        controller->setParent(page);
}
