#!/bin/bash
# merge-reports.sh REPORT...: the JSON reports of a run's shards, and of each shard's attempts,
# as one report: each file's line once, then one summary. A report holds one attempt, or several
# appended in order; a report named ...attempt-N... comes after those of a lower N. The cut-off
# last line of an attempt that was killed is passed over.
set -euo pipefail
for report in "$@"; do
  jq -R -c --arg file "$report" 'fromjson? | objects | {file: $file, line: .}' "$report"
done | jq -n -c '
  def is_summary: .type == "summary" or (.type == null and has("summary"));
  def count_key: {"would-convert": "converted", "would-restore": "restored"}[.outcome // ""]
                 // .outcome;
  # Each line with its attempt: the N of its report, the attempts appended before it, its place.
  reduce inputs as $l ({lines: [], runs: {}};
    .runs[$l.file] as $before
    | .lines += [$l + {run: "\($l.file)\n\($before // 0)",
                       order: [(try ($l.file | capture("attempt-(?<n>[0-9]+)").n | tonumber)
                                catch 0), ($before // 0), (.lines | length)]}]
    | if ($l.line | is_summary) then .runs[$l.file] += 1 else . end)
  | .lines as $lines
  | [$lines[] | select(.line | is_summary)] as $summaries
  | ([$summaries[] | {(.run): true}] | add // {}) as $summarized
  # Each file keeps the line of the attempt that converted or restored it, else of its latest.
  | [$lines[] | select(.line | is_summary | not)] | group_by(.line.path | tojson)
  | map(sort_by(.order)
        | ((map(select(.line.outcome == "converted" or .line.outcome == "restored")) | last)
           // last) as $kept
        | {kept: $kept, others: map(select(.order != $kept.order))}) as $files
  # Every number of the summaries summed, then each file counted once: a kept line from an
  # attempt without a summary added, the summarized lines it stands in for taken away.
  | (reduce ($summaries[].line | if has("summary") then .summary else . end | to_entries[]
             | select(.key != "format" and (.value | type) == "number")) as $e
       ({}; .[$e.key] += $e.value)) as $sums
  | (reduce $files[] as $file ($sums;
       reduce ($file.kept | select($summarized[.run] | not) | .line | count_key // empty) as $k
         (.; .[$k] += 1)
       | reduce ($file.others[] | select($summarized[.run]) | .line | count_key // empty) as $k
           (.; .[$k] -= 1))) as $totals
  | ($files[].kept.line),
    ($summaries | last | .line // empty
     | if has("summary") then .summary += $totals else . + $totals end)'
