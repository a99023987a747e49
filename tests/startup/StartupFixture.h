// A machine of the model with two Startup folders in a temporary folder, an empty registry and a fixed
// day, and the helpers that put startup items there as installers and the shell do.
#pragma once

#include "model.h"
#include "model_shell.h"
#include "support/StartupRegistry.h"
#include "support/TempFolder.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

class StartupMachine : public ::testing::Test {
protected:
    void SetUp() override {
        model::Reset();
        std::filesystem::create_directory(Folder.HostPath("Startup"));
        std::filesystem::create_directory(Folder.HostPath("Common"));
        model::SetFolderPath(CSIDL_STARTUP, Folder.Path("Startup"));
        model::SetFolderPath(CSIDL_COMMON_STARTUP, Folder.Path("Common"));
        SYSTEMTIME day = {2026, 12, 0, 13, 9, 30, 0, 0};
        model::SetLocalTime(day);
    }
    void TearDown() override {
        EXPECT_EQ(model::ComInitializeCount(), 0);
        EXPECT_EQ(model::LiveShellLinkCount(), 0);
        EXPECT_TRUE(model::OpenRegistryKeys().empty());
        model::Reset();
    }

    // A shortcut saved through the shell's writer; an empty target saves none, as an advertised one.
    void Shortcut(const std::string& path, const std::string& target, const std::string& arguments = "",
                  const std::string& folder = "", int show = SW_SHOWNORMAL) const {
        CoInitialize(nullptr);
        void* object = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, &object),
                  S_OK);
        auto* link = static_cast<IShellLinkA*>(object);
        if (!target.empty())
            link->SetPath(target.c_str());
        link->SetArguments(arguments.c_str());
        link->SetWorkingDirectory(folder.c_str());
        link->SetShowCmd(show);
        void* persist = nullptr;
        ASSERT_EQ(link->QueryInterface(IID_IPersistFile, &persist), S_OK);
        std::wstring wide(path.begin(), path.end());
        EXPECT_EQ(static_cast<IPersistFile*>(persist)->Save(wide.c_str(), TRUE), S_OK);
        static_cast<IPersistFile*>(persist)->Release();
        link->Release();
        CoUninitialize();
    }

    // A file of the folder written from the host; relative in the Windows form.
    void Write(std::string relative, const std::string& content) const {
        for (char& c : relative)
            c = c == '\\' ? '/' : c;
        std::filesystem::create_directories(std::filesystem::path(Folder.HostPath(relative)).parent_path());
        Folder.Write(relative, content);
    }

    // A program file that exists, in the Windows form.
    std::string Program(const std::string& relative) const {
        Write(relative, "MZ");
        return Folder.Path(relative);
    }

    TempFolder Folder;
};
