#!/bin/bash
# merge-reports.sh REPORT...: the JSON reports of a run's shards, and of each shard's attempts,
# as one report: each file's line once, then one summary. A report holds one attempt, or several
# appended in order; a report named ...attempt-N... comes after those of a lower N. The cut-off
# last line of an attempt that was killed is passed over.
set -euo pipefail
for report in "$@"; do
  # Each line with its place: the N of the report's name, the summaries before it in the
  # report, its line there.
  jq -n -R -c --arg file "$report" '
    def is_summary: .type == "summary" or (.type == null and has("summary"));
    ($file | [match("attempt-([0-9]+)").captures[0].string | tonumber] | last // 0) as $n
    | foreach (inputs | fromjson? | objects) as $line ({runs: 0, place: 0};
        {runs: (.runs + (if .summary then 1 else 0 end)), place: (.place + 1),
         summary: ($line | is_summary)};
        {line: $line, summary, run: "\($file)\n\(.runs)", order: [$n, .runs, .place]})' \
    "$report"
done | jq -n -c '
  def count_key: {"would-convert": "converted", "would-restore": "restored"}[.outcome // ""]
                 // .outcome;
  [inputs] as $lines
  | [$lines[] | select(.summary)] as $summaries
  | ([$summaries[] | {(.run): true}] | add // {}) as $summarized
  # A summary counts the lines before it up to the summary before; of a file that comes more
  # than once there (an attempt killed, then one that finished), the last.
  | [$lines[] | select(.summary | not)] | group_by(.line.path | tojson)
  | map(sort_by(.order) | . as $tries
        | [to_entries[] | .key as $i | .value + {counted: ($summarized[.value.run] and
             all($tries[$i + 1:][]; .run != $tries[$i].run))}]
        # Each file keeps the line of the attempt that converted or restored it, else of its
        # latest.
        | ((map(select(.line.outcome == "converted" or .line.outcome == "restored")) | last)
           // last) as $kept
        | {kept: $kept, others: map(select(.order != $kept.order))}) as $files
  # Every number of the summaries summed, then each file counted once: a kept line that no
  # summary counts added, the counted lines it stands in for taken away.
  | (reduce ($summaries[].line | if has("summary") then .summary else . end | to_entries[]
             | select(.key != "format" and (.value | type) == "number")) as $e
       ({}; .[$e.key] += $e.value)) as $sums
  | (reduce $files[] as $file ($sums;
       reduce ($file.kept | select(.counted | not) | .line | count_key // empty) as $k
         (.; .[$k] += 1)
       | reduce ($file.others[] | select(.counted) | .line | count_key // empty) as $k
           (.; .[$k] -= 1))) as $totals
  | ($files[].kept.line),
    ($summaries | last | .line // empty
     | if has("summary") then .summary += $totals else . + $totals end)'
