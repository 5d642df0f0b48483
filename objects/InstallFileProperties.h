// The published properties every file component shares. The uninstaller's component
// publishes them too, with its own default for Net; a plain install file adds ActiveX,
// RegisterAsHelp and RunAfterInstall, which make no sense for the uninstaller.
#pragma once

#include "objects/TCustomInstallFile.h"
#include "runtime/TypInfo.h"

namespace kv {

// Registers the shared properties on B under their published names. The trailing argument of a
// registration is its default value. Net's default is the only one the caller chooses.
template <class T>
void PublishFileProperties(TClassBuilder<T>& b, bool netDefault) {
    b.String("ArchiveFile", &T::ArchiveFile, &T::SetArchiveFile);
    b.template Reference<TCustomPathSpecifier>("ArchiveFileType", &T::ArchiveFileType, &T::SetArchiveFileType);
    // AddToArchive and OverwriteMode have no accessor pair, so lambdas read and write the field
    // directly.
    b.template Enum<TlzhCommand>("AddToArchive", TlzhCommandInfo, [](const T& f) { return f.AddToArchive; },
                        [](T& f, TlzhCommand v) { f.AddToArchive = v; }, lzcOverwrite);
    b.template Reference<TInstallContainer>("Container", &T::Container, &T::SetContainer);
    b.String("DestDir", &T::DestDir, &T::SetDestDir);
    b.template Reference<TCustomPathSpecifier>("DestDirType", &T::DestDirType, &T::SetDestDirType);
    // The same member is given as reader and writer, so the builder works on the field itself with
    // no setter in between. UpdateDLLCounter below does the same.
    b.Boolean("Include", &T::Include, &T::Include, true);
    // The set travels as a bit mask: the setter casts the raw bits back to TInstallTypeSet. The
    // default holds just the itAlways bit.
    b.Set("InstallTypes", InstallTypeInfo, &T::InstallTypes,
          [](T& f, uint32_t v) { f.SetInstallTypes(static_cast<TInstallTypeSet>(v)); }, InstallTypeBit(itAlways));
    b.Boolean("Net", &T::Net, &T::SetNet, netDefault);
    b.template Reference<TCustomNetInstallLocation>("NetLocation", &T::NetLocation, &T::SetNetLocation);
    // The default Order is -1.
    b.Integer("Order", &T::Order, &T::SetOrder, -1);
    b.String("DestName", &T::DestName, &T::SetDestName);
    b.String("FileName", &T::FileName, &T::SetFileName);
    b.template Enum<TInstallFileType>("FileType", InstallFileTypeInfo, &T::FileType, &T::SetFileType, iftNormal);
    b.String("IncludeFromDir", &T::IncludeFromDir, &T::SetIncludeFromDir);
    b.template Enum<TOverwriteType>("OverwriteMode", TOverwriteTypeInfo, [](const T& f) { return f.OverwriteMode; },
                           [](T& f, TOverwriteType v) { f.OverwriteMode = v; }, owAlways);
    b.Boolean("UpdateDLLCounter", &T::UpdateDLLCounter, &T::UpdateDLLCounter, false);
    b.Event("OnAfterCompress", &T::OnAfterCompress);
    b.Event("OnAfterCopy", &T::OnAfterCopy);
    b.Event("OnAfterInstall", &T::OnAfterInstall);
    b.Event("OnBeforeCompress", &T::OnBeforeCompress);
    b.Event("OnBeforeCopy", &T::OnBeforeCopy);
    b.Event("OnBeforeInstall", &T::OnBeforeInstall);
    b.Event("OnNewDisk", &T::OnNewDisk);
    b.Event("OnReplacing", &T::OnReplacing);
    b.Event("OnStatus", &T::OnStatus);
}

}  // namespace kv
