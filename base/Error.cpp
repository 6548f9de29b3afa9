#include "Error.h"

#include <utility>

EError::EError(QString message) : FMessage(std::move(message)), FUtf8(FMessage.toStdString()) {}

QString ErrorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back() > u'.')
        return message + u'.';
    return message;
}
