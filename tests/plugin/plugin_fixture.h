// A host for one test: its own settings file, the plug-in loaded through the
// reference host's session, and the trace of everything that happened.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "classlib_app.h"
#include "classlib_module.h"
#include "gx.h"
#include "host/session.h"
#include "temp_dir.h"
#include "test_paths.h"

class traced_plugin : public ::testing::Test {
  protected:
    void SetUp() override {
        trace_ = open_memstream(&trace_text_, &trace_size_);
        ASSERT_NE(trace_, nullptr);
        settings_ = dir_.file("settings.ini");
        gx_reset();
    }

    void TearDown() override {
        session_.reset();
        cl_app_uninstall();
        cl_ext_fail_next_init(0);
        std::fclose(trace_);
        std::free(trace_text_);
    }

    // Installs the settings (with text as the file's content, unless null)
    // and loads the plug-in.
    host::load_status load(const char* settings_text = nullptr) {
        if (settings_text != nullptr) write_file(settings_, settings_text);
        session_.reset();
        cl_app_install_keyfile(settings_.c_str());
        session_ = std::make_unique<host::plugin_session>(trace_);
        const host::load_result r = session_->load(PLUGIN_PATH);
        EXPECT_NE(r.status, host::load_status::cannot_load) << r.error;
        take_trace();
        return r.status;
    }

    host::plugin_session& host() { return *session_; }

    // The trace lines written since the last call.
    std::vector<std::string> take_trace() {
        std::fflush(trace_);
        std::vector<std::string> lines;
        std::istringstream in(std::string(trace_text_, trace_size_).substr(taken_));
        taken_ = trace_size_;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    temp_dir dir_;
    std::string settings_;

  private:
    std::FILE* trace_ = nullptr;
    char* trace_text_ = nullptr;
    std::size_t trace_size_ = 0;
    std::size_t taken_ = 0;
    std::unique_ptr<host::plugin_session> session_;
};

using lines = std::vector<std::string>;
