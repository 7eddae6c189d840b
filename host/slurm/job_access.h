#pragma once
// Whether a job's user can open the GPUs Slurm gave the job: the files of
// gres.conf at the indices SLURM_JOB_GPUS names, each opened as that user
// (its own groups) by the kernel itself.
#include <string>
#include <vector>

class JobAccess {
public:
    // The files of the indices in gpus ("0,2"); false with the reason for an
    // index that is not a number or names no file.
    static bool job_files(const std::string& gpus, const std::vector<std::string>& files,
                          std::vector<std::string>& picked, std::string& error);
    // Empty when user may open path for reading and writing; else why not
    // ("Permission denied", "no such user").
    static std::string open_as(const std::string& user, const std::string& path);
};
