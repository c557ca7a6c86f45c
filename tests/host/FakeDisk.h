#pragma once

// A disk in memory for the checks of a run's names: one that ignores case as FAT32 and exFAT do
// (through FUSE each spelling then has an inode number of its own, so device and inode cannot tell
// two spellings of one file apart), that refuses names holding some characters with the errno of
// its driver, or that fails every make after some, as a full or read-only disk does.

#include "Files.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct FakeDisk : host::cli::Disk
{
    struct Rules
    {
        bool ignoresCase = false;
        std::string refused;     // characters no name may hold
        int refusal = 0;         // what a make of such a name answers
        int failure = 0;         // what every make answers once `succeeding` makes have been made
        int succeeding = 0;
    };

    explicit FakeDisk (Rules r) : rules (std::move (r)) { held["/"] = true; }

    // Every name held, by the path as the disk keeps it, and whether it is a folder.
    std::map<std::string, bool> held;
    std::vector<std::pair<std::string, bool>> makes;   // every make asked for, in order
    Rules rules;

    void add (const std::string& path, bool folder = false)
    {
        for (auto slash = path.find ('/', 1); slash != std::string::npos; slash = path.find ('/', slash + 1))
            held[path.substr (0, slash)] = true;
        held[path] = folder;
    }

    // "É" and "é" and ASCII letters, as far as these tests spell names.
    static std::string folded (std::string name)
    {
        for (auto& c : name)
            if (c >= 'A' && c <= 'Z')
                c = (char) (c - 'A' + 'a');
        for (size_t at; (at = name.find ("\xc3\x89")) != std::string::npos;)
            name.replace (at, 2, "\xc3\xa9");
        return name;
    }

    static std::string parentOf (const std::string& path)
    {
        const auto slash = path.find_last_of ('/');
        return slash == 0 ? "/" : path.substr (0, slash);
    }

    static std::string child (const std::string& folder, const std::string& name)
    {
        return folder == "/" ? "/" + name : folder + "/" + name;
    }

    // The path as held, found name by name as the disk finds it.
    std::optional<std::string> find (const std::string& spelt) const
    {
        std::string at = "/";
        for (size_t start = 1; start <= spelt.size();)
        {
            auto end = spelt.find ('/', start);
            if (end == std::string::npos)
                end = spelt.size();
            const auto name = spelt.substr (start, end - start);
            start = end + 1;
            if (name.empty())
                continue;
            auto next = child (at, name);
            if (held.count (next) == 0)
            {
                if (! rules.ignoresCase)
                    return std::nullopt;
                const auto match = std::find_if (held.begin(), held.end(), [&] (auto& h)
                {
                    return h.first != "/" && parentOf (h.first) == at && folded (h.first.substr (h.first.find_last_of ('/') + 1)) == folded (name);
                });
                if (match == held.end())
                    return std::nullopt;
                next = match->first;
            }
            at = next;
        }
        return at;
    }

    std::optional<std::pair<uint64_t, uint64_t>> identity (const std::string& path) const override
    {
        const auto found = find (path);
        if (! found)
            return std::nullopt;
        return std::make_pair (uint64_t (7), (uint64_t) std::hash<std::string>() (rules.ignoresCase ? path : *found));
    }

    std::string resolved (const std::string& path) const override { return path; }

    bool has (const std::string& path) const override { return find (path).has_value(); }

    std::vector<std::string> names (const std::string& folder) const override
    {
        std::vector<std::string> found;
        if (const auto at = find (folder))
            for (auto& h : held)
                if (h.first != "/" && parentOf (h.first) == *at)
                    found.push_back (h.first.substr (h.first.find_last_of ('/') + 1));
        return found;
    }

    int make (const std::string& path, bool folder) override
    {
        makes.emplace_back (path, folder);
        const auto parent = find (parentOf (path));
        if (! parent || ! held.at (*parent))
            return ENOENT;
        if (rules.failure != 0 && (int) makes.size() > rules.succeeding)
            return rules.failure;
        const auto name = path.substr (path.find_last_of ('/') + 1);
        if (name.find_first_of (rules.refused) != std::string::npos)
            return rules.refusal;
        if (find (path))
            return EEXIST;
        held[child (*parent, name)] = folder;
        return 0;
    }

    void remove (const std::string& path, bool folder) override
    {
        const auto found = find (path);
        if (found && held.at (*found) == folder && (! folder || names (*found).empty()))
            held.erase (*found);
    }
};
